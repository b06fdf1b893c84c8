// What the windows reach the world through: the file system, the clock, the
// message dialog, the regional date and time texts and the directories of a
// new job. The program passes the platform's (platform/Platform.h), a test its
// doubles.
#pragma once

#include "catalogue/Catalogue.h"
#include "platform/Clock.h"
#include "platform/DateTimeText.h"
#include "platform/FileSystem.h"
#include "platform/MessageDialog.h"

namespace vu {

struct ProgramServices {
    IFileSystem& fs;
    IClock& clock;
    IMessageDialog& dialogs;
    DateTimeFormat dateTimeFormat;
    NewJobDefaults newJob;
};

}  // namespace vu
