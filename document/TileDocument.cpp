/*
 * Keeps a chain of owned tiles, the current tile among them and an edit history in step, and tells
 * listeners what changed. A changing operation typically opens a COperation, alters the chain or
 * the current tile, passes the same change to the history, and calls Tell last, so listeners see a
 * finished state. Edits of the current tile go through functions that receive the history, and
 * their result decides whether anyone is told. Undo and redo run the other way: the history calls
 * back, and that callback does the telling.
 */
#include "document/TileDocument.h"

#include <utility>

#include "core/Tile.h"
#include "document/TileChain.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

// The tiles of a reader's list chained in list order; the chain owns them.
CTile* Chain(std::vector<std::unique_ptr<CTile>>& tiles) {
  // Prepending from the back keeps the order: for A, B, C the chain grows as C, then B C, then A B
  // C. Each release leaves a null pointer in the vector, so the tiles have one owner.
  CTile* chain = nullptr;
  for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
    CTile* tile = it->release();
    tile->next = chain;
    chain = tile;
  }
  return chain;
}

}  // namespace

// While an operation of the document runs, the history's own changes are part of the one
// notification the operation gives.
struct CTileDocument::COperation {
  // A counter rather than a flag, because operations nest: StartWith and OpenTiles call FreeAll,
  // which opens its own, and the outer one must still count as running when that ends.
  explicit COperation(CTileDocument& document) : document(document) { ++document.operations; }
  ~COperation() { --document.operations; }
  CTileDocument& document;
};

CTileDocument::CTileDocument() {
  // Does not look at the operation counter, so a restore is told even though Undo and Redo hold an
  // operation open.
  history.restored = [this](CTile* tile) { Tell(DocumentChange::kRestored, tile); };
  history.changed = [this] {
    if (operations == 0) Tell(DocumentChange::kSaved, current);
  };
}

CTileDocument::~CTileDocument() {
  // The callbacks go first, so that clearing the history below cannot reach listeners from a
  // document being destroyed.
  history.changed = nullptr;
  history.restored = nullptr;
  FreeAll();
}

void CTileDocument::FreeAll() {
  const COperation operation(*this);
  // The history is handed raw tile pointers, so it is cleared while the tiles they name still
  // exist.
  history.Clear();
  ChainFree(first);
  current = nullptr;
}

// Null matches no tile, so the walk passes them all and the index it returns is the length.
int CTileDocument::Count() const { return IndexOf(nullptr); }

CTile* CTileDocument::TileAt(int position) const { return ChainTileAt(first, position); }

int CTileDocument::IndexOf(const CTile* tile) const { return ChainIndexOf(first, tile); }

bool CTileDocument::SelectTile(CTile* tile) {
  // An index equal to the count means the tile is not in this chain.
  if (!tile || IndexOf(tile) == Count()) return false;
  const COperation operation(*this);
  current = tile;
  history.SetCurrentTile(tile);
  Tell(DocumentChange::kCurrentTile, tile);
  return true;
}

void CTileDocument::AppendChain(CTile* chain) { ChainAppend(first, chain); }

CTile* CTileDocument::New(int digits, int index, const std::string& name) {
  std::unique_ptr<CTile> tile = NewCatalogueTile(digits, index, name);
  return tile ? Add(std::move(tile)) : nullptr;
}

void CTileDocument::StartWith(std::unique_ptr<CTile> tile) {
  const COperation operation(*this);
  FreeAll();
  if (tile) {
    first = tile.release();
    first->next = nullptr;
  }
  current = first;
  history.SetCurrentTile(current);
  Tell(DocumentChange::kLibrary, current);
}

std::unique_ptr<CTile> CTileDocument::TakeOnlyTile() {
  if (!first || first->next) return nullptr;
  const COperation operation(*this);
  // Ownership moves here, but first still points at the tile until it is nulled below; without
  // that the document would later delete a tile the caller owns.
  std::unique_ptr<CTile> tile(first);
  history.Clear();
  first = nullptr;
  current = nullptr;
  history.SetCurrentTile(nullptr);
  Tell(DocumentChange::kLibrary, nullptr);
  return tile;
}

CTile* CTileDocument::Add(std::unique_ptr<CTile> tile) {
  if (!tile) return nullptr;
  const COperation operation(*this);
  CTile* added = tile.release();
  // Cuts any link left from another chain, which would otherwise bring its tiles in too.
  added->next = nullptr;
  AppendChain(added);
  history.MarkAdded(added);
  current = added;
  history.SetCurrentTile(added);
  Tell(DocumentChange::kLibrary, added);
  return added;
}

int CTileDocument::Paste(const std::string& text) { return PasteTiles(ReadTiles(text.c_str())); }

int CTileDocument::PasteTiles(std::vector<std::unique_ptr<CTile>> read) {
  const COperation operation(*this);
  const int count = static_cast<int>(read.size());
  if (count == 0) return 0;
  CTile* chain = Chain(read);
  AppendChain(chain);
  // The pasted tiles now form the tail of the library, so walking on from the first of them marks
  // exactly these. That first one also becomes current.
  for (const CTile* tile = chain; tile; tile = tile->next) history.MarkAdded(tile);
  current = chain;
  history.SetCurrentTile(chain);
  Tell(DocumentChange::kLibrary, chain);
  return count;
}

bool CTileDocument::Open(const std::string& text, const std::string& path) {
  return OpenTiles(ReadTiles(text.c_str()), path);
}

bool CTileDocument::OpenTiles(std::vector<std::unique_ptr<CTile>> read, const std::string& path) {
  const COperation operation(*this);
  // Checked before FreeAll, so text that yields no tiles leaves the open document as it was.
  if (read.empty()) return false;
  FreeAll();
  first = Chain(read);
  current = first;
  for (const CTile* tile = first; tile; tile = tile->next) history.SetFilePath(tile, path);
  history.SetCurrentTile(current);
  Tell(DocumentChange::kLibrary, current);
  return true;
}

std::optional<std::string> CTileDocument::CurrentText() const {
  return ShownTileText(current, settings.boundaryMode, saveFormat);
}

std::optional<std::string> CTileDocument::SaveAll(const std::string& path) {
  const COperation operation(*this);
  std::string text;
  for (CTile* tile = first; tile; tile = tile->next) {
    // The whole text is built before the history is touched: if one tile cannot be written, no
    // path or saved mark has changed.
    std::optional<std::string> one = GetIfsText(*tile, kFormatInternal);
    if (!one) return std::nullopt;
    text += *one;
  }
  for (const CTile* tile = first; tile; tile = tile->next) history.SetFilePath(tile, path);
  history.MarkAllSaved();
  Tell(DocumentChange::kSaved, current);
  return text;
}

TileChange CTileDocument::Edited(TileChange edit) {
  // An edit that changed nothing reaches no listener.
  if (edit != TileChange::kNone) Tell(DocumentChange::kTileEdited, current, edit);
  return edit;
}

TileChange CTileDocument::SetDigit(CIfsMap& map, CVector2 digit) {
  const COperation operation(*this);
  if (!current) return TileChange::kNone;
  return Edited(EditSetDigit(*current, map, digit, &history));
}

TileChange CTileDocument::SetElement(CIfsMap& map, int element) {
  const COperation operation(*this);
  if (!current) return TileChange::kNone;
  return Edited(EditSetElement(*current, map, element, &history));
}

TileChange CTileDocument::Divide(int mapLimit, const char** whyNot) {
  const COperation operation(*this);
  if (!current) return TileChange::kNone;
  return Edited(EditDivide(*current, nullptr, mapLimit, &history, whyNot));
}

TileChange CTileDocument::DivideMap(CIfsMap& map, int mapLimit, const char** whyNot) {
  const COperation operation(*this);
  if (!current) return TileChange::kNone;
  return Edited(EditDivide(*current, &map, mapLimit, &history, whyNot));
}

TileChange CTileDocument::BuildFromText(const std::string& text, CReadResult* read) {
  const COperation operation(*this);
  if (!current) return TileChange::kNone;
  return Edited(EditBuildFromText(*current, text, &history, read));
}

bool CTileDocument::Undo() {
  const COperation operation(*this);
  return history.Undo();
}

bool CTileDocument::Redo() {
  const COperation operation(*this);
  return history.Redo();
}

void CTileDocument::SetSettings(const CRenderSettings& value) {
  // Equal settings return early, so a listener that sets the same value again does not start an
  // endless round of notifications.
  if (value == settings) return;
  settings = value;
  Tell(DocumentChange::kSettings, current);
}

void CTileDocument::SetSaveFormat(SaveFormat format) {
  if (format == saveFormat) return;
  saveFormat = format;
  Tell(DocumentChange::kSettings, current);
}

int CTileDocument::Listen(Listener listener) {
  listeners.push_back(std::move(listener));
  // The key is the slot's index, which stays valid because slots are never removed or reused.
  return static_cast<int>(listeners.size()) - 1;
}

// Emptied rather than erased: the keys of the others stay, and a listener may stop listening
// while the document tells.
void CTileDocument::StopListening(int key) {
  if (key >= 0 && key < static_cast<int>(listeners.size()))
    listeners[static_cast<size_t>(key)] = nullptr;
}

void CTileDocument::Tell(DocumentChange change, CTile* tile, TileChange edit) {
  const CDocumentEvent event{change, tile, edit};
  // Goes by index and reads the size each round, since a listener may call Listen and make the
  // vector reallocate; one added that way also gets this event.
  for (size_t i = 0; i < listeners.size(); ++i) {
    // A copy: the listener may stop listening while it is told.
    const Listener listener = listeners[i];
    if (listener) listener(event);
  }
}
