// SPDX-License-Identifier: MIT
// The colour library's settings put in force for as long as a scope lasts,
// for every host of ours.
//
// The module's converters take the calling thread's override where there is
// one, else the process default (platform/colour/settings.h). A host sets one
// of them for a load and must give it back on every path out, or the next
// load on the thread (a Python thread reading another file, GIMP's next
// load, ctconv's next run in the same process) would convert under settings
// nobody asked for. ColourScope holds that: what it set is reset to none
// (null: the default applies, or the device formula) when it ends. The
// library keeps its own reference to what is set, so the host may free its
// settings while the scope lasts.
#pragma once

#include "platform/colour/settings.h"

namespace ct::client {

class ColourScope {
public:
    enum class Reach {
        Thread,  // the calling thread's override (colourSetThread)
        Process, // the process default (colourSetDefault), for a run of many threads
    };

    explicit ColourScope(Reach reach = Reach::Thread) : reach_(reach) {}
    // Puts `settings` in force at once (null: none).
    explicit ColourScope(const CtColourSettings* settings, Reach reach = Reach::Thread)
        : reach_(reach) {
        set(settings);
    }
    ~ColourScope() {
        if (holding_) {
            put(nullptr);
        }
    }
    ColourScope(const ColourScope&) = delete;
    ColourScope& operator=(const ColourScope&) = delete;

    // Puts `settings` in force until the scope ends (or the next set).
    void set(const CtColourSettings* settings) {
        put(settings);
        holding_ = true;
    }

private:
    void put(const CtColourSettings* settings) const {
        if (reach_ == Reach::Thread) {
            colourSetThread(settings);
        } else {
            colourSetDefault(settings);
        }
    }

    Reach reach_;
    bool holding_ = false;
};

} // namespace ct::client
