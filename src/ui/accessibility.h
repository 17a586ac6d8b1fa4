#pragma once
// What screen readers and desktop test tools learn about the widgets Qt cannot describe on its
// own: the trend chart is a chart, the About box picture a graphic. Both are read as one
// object; the plot inside the chart has nothing a listener could use.

// Registers the roles with Qt's accessibility; safe to call more than once.
void installAccessibleRoles();
