#pragma once
// The conversation list after its tree was made anew (a load, a search): every node shown,
// the conversations chosen before chosen again, else "All". Main thread.

class QTreeView;
class SMSDataController;

void chooseConversationsAgain(QTreeView *threads, const SMSDataController *controller);
