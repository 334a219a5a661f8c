// A Qt image written as a picture file: coded in memory by Qt's image plugins, then written
// whole or not at all (OutputFile). For the platform layer's own use.
#pragma once

#include <QImage>

#include <string>

#include "platform/OutputFile.h"

namespace platform {

// Writes `image` as `path` in `format` ("png", "jpeg"; `quality` -1 for the plugin's
// default). Throws TFileError naming `path`.
void WriteImageFile(const std::string& path, const QImage& image, const char* format, int quality,
                    Overwrite overwrite);

}  // namespace platform
