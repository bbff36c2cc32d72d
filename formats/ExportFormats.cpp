#include "formats/ExportFormats.h"

// Not written yet: every export format refuses.
bool WriteFractint(CTile&, CIfsTextWriter&) { return false; }
bool WriteOrnavex(CTile&, CIfsTextWriter&) { return false; }
bool WriteLSystem(CTile&, CIfsTextWriter&) { return false; }
