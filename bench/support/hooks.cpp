#include "support/hooks.h"

namespace bench {

HookTiming runHook(const std::string& name, const std::string& dir) {
  (void)name;
  (void)dir;
  return HookTiming{};  // no clusters benchmark has been wired in yet
}

}  // namespace bench
