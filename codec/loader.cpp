// fltLoad: not built yet.
#include "codec/codec.h"

namespace ct::codec {

Status load(const LoadRequest&) noexcept {
    return Status::BadFormat;
}

} // namespace ct::codec
