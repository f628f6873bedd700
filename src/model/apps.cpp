/*
 * Sorts apps by package name alone, trying a fixed prefix table until an entry fits.
 */
#include "model/apps.hpp"

namespace velunor::model {

// Each entry ends in a dot, so "com.sec." fits "com.sec.a" but not "com.security.a". Fewer than 28
// entries would leave an empty view, which every name begins with.
const std::array<std::string_view, 28> SYSTEM_APP_PREFIXES = {
    "com.samsung.",  "com.sec.",     "com.huawei.",     "com.hihonor.", "com.honor.",    "com.miui.",
    "com.xiaomi.",   "com.mi.",      "com.oppo.",       "com.coloros.", "com.heytap.",   "com.oplus.",
    "com.oneplus.",  "com.realme.",  "com.vivo.",       "com.iqoo.",    "com.motorola.", "com.lge.",
    "com.sonymobile.", "com.sony.",  "com.asus.",       "com.zte.",     "com.tcl.",      "com.hmdglobal.",
    "com.nothing.",  "com.transsion.", "com.android.",  "android.",
};

bool is_system_app(std::string_view package) {
  for (auto prefix : SYSTEM_APP_PREFIXES)
    if (package.starts_with(prefix)) return true;
  return false;
}

}  // namespace velunor::model
