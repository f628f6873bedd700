// Replaced by the implementation files shortly.
#include "crypto/container.hpp"
