// Hand-written operations on the verdict enum of user opinions.
#pragma once

#include "api/ugc.pb.h"

namespace vexlo::api {

// True exactly for TRUSTED (2) and BENIGN (5), named or not, whatever the declared order.
bool IsSafe(dravenlok::api::OpinionVerdict v);
// The same for a verdict read through a pointer; no verdict is not safe.
bool IsSafe(const dravenlok::api::OpinionVerdict* v);

}  // namespace vexlo::api
