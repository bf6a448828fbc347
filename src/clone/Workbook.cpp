// The libgsf headers come first: glib's headers use names that Qt defines as macros.
#include <gsf/gsf-utils.h>

#include "clone/Workbook.h"

#include <mutex>

namespace Workbook {

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // Damaged files make the library log its complaints; the reader reports its own
        // message instead.
        for (const char *domain : {"libgsf", "libgsf:msole", "libgsf:zip"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE),
                              [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    });
}

} // namespace Workbook
