#include "calls/CallLog.h"

namespace kestrune::calls {

struct CallLog::Impl {};

CallLog::~CallLog() = default;

}  // namespace kestrune::calls
