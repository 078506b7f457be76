// The scanner panel's tests drive real widgets. The temporary folder, where the shared scanner
// record's key files live, is a scratch folder of the program's own, so parallel test programs
// never share a record.
#include "support/widgetTests.h"

int main(int argc, char** argv)
{
    return testsupport::runWidgetTests(argc, argv);
}
