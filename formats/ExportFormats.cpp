#include "formats/ExportFormats.h"

// Not written yet: every export format refuses.
bool WriteFractintText(CTile&, std::string&) { return false; }
bool WriteOrnavexText(CTile&, std::string&) { return false; }
bool WriteLSystemText(CTile&, std::string&) { return false; }
