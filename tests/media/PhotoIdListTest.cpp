// The camera roll's id list through orders the catalogue's rows do not make: an id taken out
// and added again comes back once, at the end, whatever places it had before.

#include "media/PhotoIdList.h"

#include <gtest/gtest.h>

TEST(PhotoIdList, AnIdTakenOutAndAddedAgainIsAtTheEndOnce)
{
    for (const qint64 id : {qint64(5), qint64(-5), qint64(1) << 40}) {
        SCOPED_TRACE(id);
        PhotoIdList list;
        list.append(id);
        list.append(7);
        list.append(id);
        list.removeAll(id);
        list.removeAll(id); // no longer there: nothing to take
        list.appendOnce(9);
        list.appendOnce(id);
        list.appendOnce(id);
        list.appendOnce(7);
        EXPECT_EQ(list.ids(), (QList<qint64>{7, 9, id}));
        list.removeAll(7);
        list.append(7);
        EXPECT_EQ(list.ids(), (QList<qint64>{9, id, 7}));
    }
}
