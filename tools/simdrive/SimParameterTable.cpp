/*
 * Turns the rows of a drive series' parameter table into simulated parameters. loadParameterTable
 * selects the whole table through DbfQuery, skips rows without a NAME or whose CODE maps to no
 * register, picks NOWDATA over DEFAULT, and hands the row's texts to parameterFromRow, which
 * parses the limits and scales the value into a raw register number.
 */
#include "SimParameterTable.h"

#include "datafolder/SeriesCatalogue.h"
#include "dbf/DbfQuery.h"
#include "params/ParamRules.h"

namespace simdrive {

QString parameterTableFile(int series)
{
    // A series number that KnownDriveSeries() has no entry for falls back to the first series'
    // table file instead of failing.
    return KnownDriveSeries().value(series, KnownDriveSeries().first()).tableFile;
}

std::optional<SimParameter> parameterFromRow(const QString &code, const QString &name,
                                             const QString &min, const QString &max,
                                             const QString &value, int decimals)
{
    const auto reg = registerOfCode(code);
    if (!reg)
        return std::nullopt;
    SimParameter p;
    p.code = code.trimmed().toUpper();
    p.name = name;
    p.registerAddress = *reg;
    p.decimals = decimals;
    // Only an exact "Reserved" after trimming counts; the match is case-sensitive.
    p.reserved = name.trimmed() == QLatin1String("Reserved");
    p.min = parseLimit(min);
    p.max = parseLimit(max);
    // One limit that parses to None is enough to make the parameter read-only, whatever the other
    // limit holds.
    p.readOnly = p.min.kind == ParameterLimit::None || p.max.kind == ParameterLimit::None;
    p.raw = scaleToRaw(value, decimals).value_or(0);
    return p;
}

std::vector<SimParameter> loadParameterTable(const QString &folder, int series)
{
    DbfQuery query;
    query.setFolder(folder);
    query.setSql(QStringLiteral("select * from %1").arg(parameterTableFile(series)));
    query.open();
    std::vector<SimParameter> parameters;
    for (query.first(); !query.eof(); query.next()) {
        if (query.isNull(QStringLiteral("NAME")))
            continue;
        const QString code = query.asText(QStringLiteral("CODE"));
        const auto reg = registerOfCode(code);
        if (!reg)
            continue;
        // The register holds the code's group in the high byte and its index in the low byte.
        // Register 0x0203 gives 2*100+3 = 203, the number ParamDecimalPlaces is asked about.
        const int codeNumber = (*reg >> 8) * 100 + (*reg & 0xFF);
        const QString value = query.isNull(QStringLiteral("NOWDATA")) ? query.asText(QStringLiteral("DEFAULT"))
                                                                      : query.asText(QStringLiteral("NOWDATA"));
        if (auto p = parameterFromRow(code, query.asText(QStringLiteral("NAME")), query.asText(QStringLiteral("MIN")),
                                      query.asText(QStringLiteral("MAX")), value, ParamDecimalPlaces(codeNumber, series)))
            parameters.push_back(std::move(*p));
    }
    return parameters;
}

} // namespace simdrive
