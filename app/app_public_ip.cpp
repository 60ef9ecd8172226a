// Bound method of the public-IP lookup.
#include "app/app.h"

namespace kestrava::app {

local::PublicIPResult App::GetMyPublicIP() {
  return local::publicIPResult(local::fetchPublicIP(*remoteV4, distributionHost()));
}

}  // namespace kestrava::app
