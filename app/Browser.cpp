/*
 * Opens addresses through a replaceable opener, refusing schemes other than http, https, mailto
 * and file.
 */
#include "app/Browser.h"

#include <QDesktopServices>
#include <utility>

namespace vestrel::app {
namespace {
AddressOpener& Opener() {
  // Empty until SetAddressOpener installs one.
  static AddressOpener opener;
  return opener;
}
}  // namespace

bool IsOpenableAddress(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("mailto") || scheme == QLatin1String("file");
}

bool OpenAddress(const QUrl& url) {
  // The scheme is checked first, so even a replaced opener never receives a refused address.
  if (!IsOpenableAddress(url)) return false;
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

AddressOpener SetAddressOpener(AddressOpener opener) {
  // Hands back the previous opener so a caller can restore it.
  return std::exchange(Opener(), std::move(opener));
}

}  // namespace vestrel::app
