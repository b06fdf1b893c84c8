// The application's help: its one help file and the "&Hilfe" button's way
// into it.
#pragma once

#include <string>

namespace vu {

class IHelpEngine;

inline constexpr const char* kHelpFileName = "VU_Dadavizav.hlp";
inline constexpr const char* kHelpTopic = "Datensicherung";

// The help engine of the application, set once at program start.
void setApplicationHelp(IHelpEngine* help);
IHelpEngine& applicationHelp();

// Names the help file in the data directory, shows its contents and, only
// when that worked, brings the topic "Datensicherung" into view. Shows no
// message of its own.
void openHelpTopic(IHelpEngine& help, const std::string& dataDir);

}  // namespace vu
