// Creation steps whose subsystems are being built in parallel: weak stand-ins
// that the real definitions replace at link time.
#include "config/config_record.h"
#include "host_api.h"
#include "layout/layout.h"

namespace zub::config {
__attribute__((weak)) void read_cfg(CfgRecord& rec) { rec.nerr = 0; }
}  // namespace zub::config

namespace zub::layout {
__attribute__((weak)) int64_t venturi_option(const config::CfgRecord& rec) { return rec.ivent; }
__attribute__((weak)) Sizes zub_spyro_sizes(const config::CfgRecord&) { return {1, 0, 0}; }
__attribute__((weak)) void zub_spyro_define(std::string_view, std::string_view,
                                            const config::CfgRecord&, const DefineSlots&,
                                            int64_t, int64_t, int64_t&) {}
}  // namespace zub::layout
