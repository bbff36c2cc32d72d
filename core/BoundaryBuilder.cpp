#include "core/BoundaryBuilder.h"

#include "core/Tile.h"

CIfsSet* CBoundaryBuilder::Build(CTile*, CIfsSet*) { return nullptr; }
int CBoundaryBuilder::FindNeighbours(CTile*, CIfsSet*) { return -1; }
bool CBoundaryBuilder::Setup(CTile*) { return false; }
bool CBoundaryBuilder::Search(const NeighbourType&) { return false; }
bool CBoundaryBuilder::RelativeType(const NeighbourPiece&, const NeighbourPiece&,
                                    NeighbourType&) const {
  return false;
}
int CBoundaryBuilder::CellIndex(double, double) const { return -1; }
int CBoundaryBuilder::TestState(SearchFrame&, bool) { return 1; }
void CBoundaryBuilder::MarkDead(const SearchFrame&) {}
bool CBoundaryBuilder::DiscsMeet(const NeighbourType&) const { return false; }
NeighbourPiece CBoundaryBuilder::PieceOf(const CIfsEdge&) { return {}; }
NeighbourPiece CBoundaryBuilder::PieceOf(const NeighbourType&) { return {}; }
int CBoundaryBuilder::StateAt(const StateReference&) const { return 0; }
bool CBoundaryBuilder::RecordPath(int) { return false; }
