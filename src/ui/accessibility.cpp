/*
 * Has Qt's accessibility layer present the trend chart and the About picture as single childless
 * objects with the roles Chart and Graphic; for any other object the factory returns null, leaving
 * it to Qt's own interfaces.
 */
#include "accessibility.h"

#include "ui/aboutbox.h"
#include "ui/trendchart.h"

#include <QAccessibleWidget>

namespace {

// A widget read as a single object of `role`, without the children it is drawn with.
class LeafAccessible : public QAccessibleWidget {
public:
    LeafAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (auto* chart = qobject_cast<TrendChart*>(object))
        return new LeafAccessible(chart, QAccessible::Chart);
    if (auto* picture = qobject_cast<SatellitePicture*>(object))
        return new LeafAccessible(picture, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void installAccessibleRoles() {
    // A function-local static runs its initializer once, so the factory is registered only on the
    // first call.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
}
