#pragma once
// The text that names a reconciler of hierarchicalforecast, as the package writes
// and reads it: its type, then its method as a keyword when it takes one.
#include <optional>
#include <string>
#include <string_view>

namespace vesmira::core {

// `MinTrace(method="mint_shrink")`, or `BottomUp()` without a method.
std::string reconciler_text(std::string_view type, std::optional<std::string_view> method);

}  // namespace vesmira::core
