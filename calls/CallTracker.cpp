#include "calls/CallTracker.h"

namespace kestrune::calls {

CallTracker::CallTracker(TrackerSettings settings, std::function<std::string(int64_t)> newId)
    : settings_(settings), newId_(std::move(newId)) {}

}  // namespace kestrune::calls
