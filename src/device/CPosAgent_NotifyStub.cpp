#include "device/CPosAgent.h"
namespace krv {
void CPosAgent::NotifyStatus() {}
} // namespace krv
