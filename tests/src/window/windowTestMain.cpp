// The window tests drive real widgets.
#include "support/widgetTests.h"

int main(int argc, char** argv)
{
    return testsupport::runWidgetTests(argc, argv);
}
