#pragma once
// The descriptors inside the file layer's handles, for the other POSIX sources of this layer.
#include "platform/file.hpp"

namespace velunor::platform {

struct NativeAccess {
  // -1 when closed or none.
  static int fd(const File& f);
  static int fd(const Folder& d);
};

}  // namespace velunor::platform
