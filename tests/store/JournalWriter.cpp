// Saves one day after another into the store of a data folder and says "ack N"
// on its standard output once day N is saved, folding the journal every few
// saves, until it is killed. The kill test kills it at random moments.
// Usage: store_journal_writer FIRST_DAY
#include "JournalDays.h"
#include "store/PlanStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const int first = QByteArray(argv[1]).toInt();
    dw::PlanStore store; // a journal a killed writer left is folded here
    for (int day = first;; ++day) {
        store.setText(dw::test::JournalDayKey(day), dw::test::JournalDayText(day));
        store.SaveJSON();
        std::printf("ack %d\n", day);
        std::fflush(stdout);
        if (day % 7 == 0)
            store.FoldJournal();
    }
}
