// Opening web addresses, e-mail addresses and local help pages in the user's programs. Only http,
// https, mailto and file addresses are ever handed on; anything else (a text from a language file
// that names a program or a script scheme) is refused.
#pragma once

#include <QUrl>
#include <functional>

namespace vestrel::app {

using AddressOpener = std::function<bool(const QUrl& url)>;

// Whether `url` is valid and of a scheme the tool opens.
bool IsOpenableAddress(const QUrl& url);

// Opens `url` with the installed opener (the desktop's default program unless replaced). False
// when the address is refused or could not be opened; callers show nothing either way.
bool OpenAddress(const QUrl& url);

// Replaces the opener (an empty one restores the desktop's); returns the previous one. Tests use
// it to see what would be opened without starting a browser.
AddressOpener SetAddressOpener(AddressOpener opener);

}  // namespace vestrel::app
