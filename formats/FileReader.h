#pragma once
// Reading whole ".ifs" texts: the block splitter, and the reader of blocks of affine maps with
// six coefficients per line (the form the "Fractint" format writes).
#include <memory>
#include <string>
#include <vector>

#include "formats/ReadResult.h"

class CTile;
class CIfsTextParser;
struct CSearchBudget;

// What a line of a six-coefficient block holds: 0 nothing to read (empty or a ";" comment),
// 1 an opening brace, 2 a closing brace, 3 a map (six numbers or more), -1 anything else,
// including every line at or after which the text mentions "affine2d", "set" or "build" outside
// a comment (a ";" comments out the rest of its line). line points into a NUL-terminated text
// that ends where the block ends.
int ClassifyLine(CIfsTextParser& parser, const char* line);

// Reads text (one block, from the start of its header line) as six-coefficient maps into
// tile, which is cleared first, and looks for a lattice number system in them. Returns -1, the
// internal reader's code for a block read, whatever the block held: the maps found are the tile.
// Without a budget the lattice searches get one of their own.
int ReadForeign(CIfsTextParser& parser, const char* text, CTile& tile,
                CSearchBudget* budget = nullptr);

// Why a tile of this name would not be read back under it (the reader skips long and comment
// headers and trims blanks), or null when it would.
const char* TileNameProblem(const std::string& name);

// Why text in which the reader found no tile holds none, as a sentence (empty when no reason
// is known): not 8-bit text, a NUL byte, a block not closed, a name too long, no block at all.
// Linear in the text's length.
std::string WhyNoTile(const std::string& data);

// Cuts text into header "{" body "}" blocks and makes one tile of each: internal format first,
// else six coefficients per line. The tiles come in file order (the first block's tile first);
// empty when no block was found. A UTF-8 byte order mark at the start is skipped. text is
// written to while a block is read and restored. Linear in the text's length, apart from the
// work on each block's maps. With results, one for each tile: where a block written in the
// internal format stops reading (its place in the whole text) and why; the tile is then what
// the six-coefficient reader makes of the block, as Open shows it.
std::vector<std::unique_ptr<CTile>> ReadTiles(char* text,
                                              std::vector<CReadResult>* results = nullptr);
std::vector<std::unique_ptr<CTile>> ReadTiles(const std::string& text,
                                              std::vector<CReadResult>* results = nullptr);
