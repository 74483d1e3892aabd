// What the single-instance guard (app/Sharedmem.h) needs from the system: a folder for its start
// lock, the name its copies meet under, and whether the copy that answers there is this user's.
#pragma once

#include <QString>

class QLocalSocket;

namespace vestrel::app::platform {

// A text that tells this user from the others on the machine (the user id; the user's security
// identifier on Windows), for names of the user's own objects.
QString UserTag();

// The folder of the start lock, only this user's; empty when there is none (the tool then runs
// without the guard).
QString GuardDir();

// The local server name of `base` for this user: a socket file in GuardDir() here, a named pipe
// on Windows.
QString ServerName(const QString& base);

// The server `socket` is connected to at `serverName` runs as this user.
bool OwnServer(const QString& serverName, const QLocalSocket& socket);

}  // namespace vestrel::app::platform
