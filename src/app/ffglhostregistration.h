#pragma once
#include <QString>
#include <functional>

namespace kovra {

// Asked before a host file is changed: true for OK, false for Ignore.
using RegistrationQuestion = std::function<bool(const QString &hostName)>;

// The "Initialization..." box, or always yes in post-install mode.
RegistrationQuestion registrationQuestion(bool initMode);

// Adds `folder` to a video-section host file (versions 3 to 5) and drops
// stale entries of ours; true when the file was rewritten.
bool addPluginDirectoryToVideoSection(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask);
// The same for a parameter-strings host file (version 6); true when the file
// was rewritten or already held the folder.
bool addPluginDirectoryToParamStrings(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask);
// Every known host file below `documents` that exists.
void registerInHostFiles(const QString &documents, const QString &folder, const RegistrationQuestion &ask);

} // namespace kovra
