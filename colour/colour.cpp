// The stand-in colour conversion library: not built yet.
#include "host/colour.h"

extern "C" {

CT_COLOUR_API int32_t CT_CALL converterCreate(uint32_t*, int32_t, int32_t, ConverterParams*) {
    return 0;
}
CT_COLOUR_API int32_t CT_CALL converterConvert(uint32_t, const void*, void*, int32_t, int32_t,
                                               int32_t, int32_t) {
    return 0;
}
CT_COLOUR_API void CT_CALL converterDestroy(uint32_t) {}

} // extern "C"
