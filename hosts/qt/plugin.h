// SPDX-License-Identifier: MIT
// The Qt image-format plug-in for Scitex CT files: the keys "sct" and "ct"
// and the MIME type image/x-sct (sct.json), reading and writing, found by
// content too ("CT" at offset 80), so that a file of any name opens. It is a
// host of the filter module like ctconv: it loads the module and calls its
// operations through the host core; the format itself is the module's
// business.
#pragma once

#include <QImageIOPlugin>

namespace ct::qt {

class Plugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "sct.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device,
                            const QByteArray& format = QByteArray()) const override;
};

} // namespace ct::qt
