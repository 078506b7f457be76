// The alignment tests drive real widgets and views.
#include "support/widgetTests.h"

int main(int argc, char** argv)
{
    return testsupport::runWidgetTests(argc, argv);
}
