// fltSave: not built yet.
#include "codec/codec.h"

namespace ct::codec {

Status save(SaveRequest&) noexcept {
    return Status::CreateFailed;
}

} // namespace ct::codec
