// SPDX-License-Identifier: MIT
// ctprobe FILE...: loads the installed filter module and probes each file
// through it, as any host of the module does; prints "FILE: WxH, BPP bpp"
// or the status in words. Built only from the installed headers.
#include <stdio.h>

#include <string>

#include "base/format/ctfile.h"
#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "base/interface/records.h"
#include "hostcore/module.h"
#include "platform/colour/settings.h"

int main(int argc, char** argv) {
    ct::client::Module module;
    std::string error;
    if (!ct::client::loadModule(CTFILTER_MODULE_PATH, &module, &error)) {
        fprintf(stderr, "ctprobe: %s\n", error.c_str());
        return 1;
    }
    printf("module %s\n", CTFILTER_MODULE_PATH);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const int32_t handle = openFile(argv[i], CT_O_BINARY | CT_O_RDONLY, CT_S_IREAD);
        if (handle < 0) {
            fprintf(stderr, "ctprobe: %s: cannot open\n", argv[i]);
            status = 1;
            continue;
        }
        FileInformation info{};
        InfoRequest request{};
        request.handle = handle;
        request.info = &info;
        const FilterStatus probed = module.info(&request);
        closeFile(handle);
        if (probed != CT_STATUS_SUCCESS) {
            fprintf(stderr, "ctprobe: %s: %s\n", argv[i], ct::client::statusWords(probed).c_str());
            status = 1;
            continue;
        }
        printf("%s: %dx%d, %d bpp\n", argv[i], info.width, info.height, info.bitsPerPixel);
    }
    ct::client::unloadModule(&module);
    return status;
}
