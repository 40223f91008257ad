#include "extract/ContactsPending.h"

std::atomic<int> gAddressLoadsPending{0};
