// Where a dataset's window should stand after each navigation step, for the model tests of
// the dataset framework and of the engine's dataset: the current row's index among `count`
// rows and the two end flags, as the framework's First, Last, MoveBy and resync set them.
// A plain value used by one test thread.
#pragma once

#include <algorithm>

namespace quellin_test {

struct WindowModel {
  int pos = -1;  // -1: no rows
  bool bof = true, eof = true;

  void First(int count) {
    pos = count > 0 ? 0 : -1;
    bof = true;
    eof = count == 0;
  }
  void Last(int count) {
    pos = count - 1;
    eof = true;
    bof = count == 0;
  }
  // Moves and answers the distance MoveBy(distance) should report.
  int MoveBy(int distance, int count) {
    if ((distance <= 0 || eof) && (distance >= 0 || bof)) return 0;
    bof = eof = false;
    const int target = std::clamp(pos + distance, 0, count - 1);
    const int moved = target - pos;
    if (pos + distance > count - 1) eof = true;
    if (pos + distance < 0) bof = true;
    pos = target;
    return moved;
  }
  // After a resync the window stands on a row, unless there is none.
  void Settle(int count) {
    if (count == 0) {
      pos = -1;
      bof = eof = true;
    } else {
      bof = eof = false;
    }
  }
};

}  // namespace quellin_test
