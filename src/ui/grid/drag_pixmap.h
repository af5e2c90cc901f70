#pragma once
// The picture under the pointer while photos are dragged: up to three thumbnails stacked with a
// small offset (the first on top), and the number of photos in a round badge when there are more
// than one. Drawn at the screen's pixel ratio so that it stays crisp on dense screens.
#include <QPixmap>
#include <QPoint>
#include <vector>

class QImage;

namespace fv {

constexpr int kDragPictureSide = 64;   // each thumbnail fits a square of this many logical pixels
constexpr int kDragPictureOffset = 8;  // between the stacked thumbnails

// thumbs: the first up to three are drawn (null images are left out); count: the number of photos
// dragged. hotSpot: where the pointer holds the picture (logical pixels).
QPixmap MakeDragPixmap(const std::vector<QImage>& thumbs, int count, qreal ratio, QPoint* hotSpot = nullptr);

}  // namespace fv
