#include "params/WalkRules.h"

namespace WalkRules {

namespace {
constexpr int CodesNamed = 20;
} // namespace

bool IsReserved(const QString &name)
{
    return name == QLatin1String("Reserved");
}

bool RowIsWritten(const QString &name, bool nameBlank, bool writeableBlank, bool writeable, const QString &min,
                  const QString &max)
{
    if (IsReserved(name))
        return false;
    if (!writeableBlank)
        return writeable;
    return !nameBlank && min != QLatin1String("--") && max != QLatin1String("--");
}

QString NamedCodes(const QStringList &codes)
{
    if (codes.size() <= CodesNamed)
        return codes.join(QStringLiteral(", "));
    return codes.mid(0, CodesNamed).join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(codes.size() - CodesNamed);
}

} // namespace WalkRules
