// The Qt forms land here; the layer already links Qt Widgets and WebEngine so
// that a missing package shows at configure time, not at the first window.
#include <QtWidgets/QApplication>
