#include "formats/InternalFormat.h"

#include "core/Tile.h"
#include "formats/TextParser.h"
#include "formats/TextWriter.h"

bool WriteInternal(const CTile&, CIfsTextWriter&) { return false; }
int ReadInternal(CIfsTextParser&, const char*, CTile&) { return 0; }
