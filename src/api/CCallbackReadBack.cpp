// The read-back notifications' call of their target.
#include "api/CCallbackReadBack.h"

namespace krv {

std::intptr_t CCallbackReadBack::CallTarget() {
  if (target_.fn != nullptr) return target_.fn();
  if (target_.fnEx != nullptr) return target_.fnEx(Name());
  if (target_.window != nullptr) return SendCommand(target_.window);
  return KRV_ERR_NO_BACK_PROC;
}

} // namespace krv
