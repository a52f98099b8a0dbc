#pragma once
// Between termination requests' system back ends and what they share
// (termination_common.cpp); internal to the platform layer.

namespace platform::termination_detail {

// Runs the callback given last to OnTerminationRequest, if any; called on the
// back end's own thread.
void RunCallback();

// Starts watching for requests, once per process; each back end defines it.
bool InstallWatch();

}  // namespace platform::termination_detail
