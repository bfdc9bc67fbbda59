// The text that names a reconciler (reconciler_text.hpp).
#include "vesmira/core/reconciler_text.hpp"

namespace vesmira::core {

std::string reconciler_text(std::string_view type, std::optional<std::string_view> method) {
  std::string spec(type);
  if (!method) return spec + "()";
  return spec.append("(method=\"").append(*method).append("\")");
}

}  // namespace vesmira::core
