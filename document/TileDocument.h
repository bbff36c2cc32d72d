#pragma once
// The tile document: the library (the tiles in their order, which is behaviour), the current
// tile, each tile's undo history and the render settings, with the edits that change them. Every
// change is told to the listeners once, by kind; the desktop turns that into its signals and
// builds, the tool and the Python module ask it for the tile and the picture.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Matrix2.h"
#include "core/SaveFormat.h"
#include "document/TileEdits.h"
#include "document/TileHistory.h"
#include "render/RenderSettings.h"

class CTile;
struct CIfsMap;

enum class DocumentChange {
  kTileEdited,   // an edit of the current tile; edit says which
  kRestored,     // undo or redo exchanged the current tile's contents
  kCurrentTile,  // another tile became current
  kLibrary,      // tiles came or went (New, Paste, Open), the new current one among them
  kSettings,     // the render settings or the save format
  kSaved,        // what is saved changed (the modified state, a file name)
};

struct CDocumentEvent {
  DocumentChange change;
  CTile* tile = nullptr;                // the tile concerned; the current one for most
  TileChange edit = TileChange::kNone;  // for kTileEdited
};

class CTileDocument {
 public:
  using Listener = std::function<void(const CDocumentEvent&)>;

  CTileDocument();
  ~CTileDocument();
  CTileDocument(const CTileDocument&) = delete;
  CTileDocument& operator=(const CTileDocument&) = delete;

  // --- The library: a chain through CTile::next that the document owns.
  CTile* First() const { return first; }
  CTile* Current() const { return current; }
  int Count() const;
  // Null past the end or for a negative position.
  CTile* TileAt(int position) const;
  // Number of tiles before it; Count() for a tile not in the library.
  int IndexOf(const CTile* tile) const;
  // A member becomes the current tile; false (nothing changes) for one that is not.
  bool SelectTile(CTile* tile);

  // New: a tile of the catalogue (digits, entry) named name is added at the end and becomes
  // current. Null, the library as it was, where the catalogue has no such entry.
  CTile* New(int digits, int index, const std::string& name);
  // Paste: the tiles of the text added at the end in text order, the first current; how many.
  int Paste(const std::string& text);
  // The same with tiles read already (as ReadTiles gives them, in text order).
  int PasteTiles(std::vector<std::unique_ptr<CTile>> read);
  // The library becomes that one tile, current, with a fresh history and nothing to save: the
  // tile a program starts with. A null tile leaves the library empty.
  void StartWith(std::unique_ptr<CTile> tile);
  // A library of one tile hands it out (with its address) and becomes empty, its history gone:
  // the tool and the Python module own their tiles and give one to a document for an edit. Null,
  // nothing changed, for a library of another size.
  std::unique_ptr<CTile> TakeOnlyTile();
  // Adds a made tile at the end as Paste adds one, and makes it current.
  CTile* Add(std::unique_ptr<CTile> tile);
  // Open: the tiles of the text (read from path) become the library, the first current, with
  // fresh histories. False, the library as it was, where the text holds no tile.
  bool Open(const std::string& text, const std::string& path);
  bool OpenTiles(std::vector<std::unique_ptr<CTile>> read, const std::string& path);
  // The current tile (in boundary mode its boundary tile, when it has one) in the save format;
  // nullopt when there is no tile or the format cannot express it.
  std::optional<std::string> CurrentText() const;
  // Save: every tile in the internal format, in library order; marks them saved under path.
  // Nullopt, nothing marked, where a tile cannot be written.
  std::optional<std::string> SaveAll(const std::string& path);

  // --- Edits of the current tile, each owning its protocol (see TileEdits.h). A failed edit
  // leaves the tile as it was, records no step and tells nobody.
  TileChange SetDigit(CIfsMap& map, CVector2 digit);
  TileChange SetElement(CIfsMap& map, int element);
  TileChange Divide(int mapLimit = 0, const char** whyNot = nullptr);
  // Divide of that map of the current tile, which it must hold.
  TileChange DivideMap(CIfsMap& map, int mapLimit = 0, const char** whyNot = nullptr);
  // Where the text does not read, read says where and why when given.
  TileChange BuildFromText(const std::string& text, CReadResult* read = nullptr);

  CTileUndoHistory& History() { return history; }
  bool Undo();
  bool Redo();

  // --- Settings.
  const CRenderSettings& Settings() const { return settings; }
  void SetSettings(const CRenderSettings& value);
  ::SaveFormat ChosenSaveFormat() const { return saveFormat; }
  void SetSaveFormat(::SaveFormat format);

  // The listener hears every change from now on, in the order of Listen calls, until
  // StopListening with the key Listen returned (a listener that goes before the document).
  int Listen(Listener listener);
  void StopListening(int key);

 private:
  struct COperation;
  void Tell(DocumentChange change, CTile* tile, TileChange edit = TileChange::kNone);
  TileChange Edited(TileChange edit);
  void AppendChain(CTile* chain);
  void FreeAll();

  CTile* first = nullptr;
  CTile* current = nullptr;
  CTileUndoHistory history;
  CRenderSettings settings;
  ::SaveFormat saveFormat = ::SaveFormat::kInternal;
  std::vector<Listener> listeners;  // by key; an empty one stopped listening
  int operations = 0;               // operations under way (an edit inside Undo, ...)
};
