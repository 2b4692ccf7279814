// placeholder until the module lands
#include "driver/run_state.hpp"
namespace vistra {
void init_run_state(run_state& rs) { rs.dict.init(1024); rs.mdict.init(1024); }
void reset_accumulators(run_state& rs) { rs.tdict.init(1024); rs.mdict.init(1024); }
void close_files(run_state& rs) { if (rs.agr) { rs.agr->commit(); rs.agr.reset(); } }
}  // namespace vistra
