#include "app/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>

namespace vestrel::app {
QImage LoadPicture(const QString& path, QSize area) {
  // Only a regular file: a pipe or device named in lang.ini would stall start-up.
  if (!QFileInfo(path).isFile()) return {};
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  // Only the top-left part is ever shown; formats that can, decode just that part.
  if (size.isValid() && (size.width() > area.width() || size.height() > area.height()) &&
      reader.supportsOption(QImageIOHandler::ClipRect))
    reader.setClipRect(QRect(QPoint(0, 0), size.boundedTo(area)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > area.width() || image.height() > area.height())
    image = image.copy(QRect(QPoint(0, 0), image.size().boundedTo(area)));
  return image;
}

}  // namespace vestrel::app
