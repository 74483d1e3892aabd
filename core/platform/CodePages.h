// Legacy code pages that Qt's own decoders may lack: Qt decodes GB18030 and Windows-1252 through
// ICU, which the Windows build has not; Windows decodes both itself.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace vestrel::platform {

// `bytes` in the code page `name` ("GB18030" or "windows-1252") by the system's own tables;
// nullopt where the system has none (then Qt's decoder is all there is).
std::optional<QString> DecodeCodePage(QByteArrayView bytes, const char* name);

}  // namespace vestrel::platform
