// The queries whose answer is one record of objects ended by an integer
// element: clusters (18), machines (32), machine groups (230) and the job
// queue summary (231) to this cluster's central manager, five retries;
// jobs (31) to the central manager or one job-queue daemon, three retries,
// no debug header. Each class keeps the objects of its kind.
#ifndef QV_SCHEDD_OBJECT_LIST_QUERIES_H
#define QV_SCHEDD_OBJECT_LIST_QUERIES_H

#include "RemoteQueryOutboundTransaction.h"

class Element;

class ObjectListQueryOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    void do_command() override;

protected:
    ObjectListQueryOutboundTransaction(int code, QueryParms* parms, int retries, const char* target,
                                       const char* class_name, const char* object_word);
    // Files one answer object in the reply (it takes its own reference);
    // anything not of the kind is ignored.
    virtual void take(ReturnData* reply, Element* object) = 0;
    // Reads one answer element; the machines query reads its groups' members.
    virtual int readElement(Element*& element);
    // The texts of a failed send or read (the jobs query logs its own).
    virtual void sendingLine();
    virtual bool sendRequest();
    virtual void readFailed();

    const char* class_name;
    const char* object_word;
    bool keep_eor_text = true;
};

class QueryClustersCmdOutboundTransaction : public ObjectListQueryOutboundTransaction {
public:
    explicit QueryClustersCmdOutboundTransaction(QueryParms* parms);

protected:
    ReturnData* makeReply() override;
    void take(ReturnData* reply, Element* object) override;
};

class QueryMachinesCmdOutboundTransaction : public ObjectListQueryOutboundTransaction {
public:
    explicit QueryMachinesCmdOutboundTransaction(QueryParms* parms);

protected:
    ReturnData* makeReply() override;
    void take(ReturnData* reply, Element* object) override;
    int readElement(Element*& element) override;
};

class QueryMachineGroupCmdOutboundTransaction : public ObjectListQueryOutboundTransaction {
public:
    explicit QueryMachineGroupCmdOutboundTransaction(QueryParms* parms);

protected:
    ReturnData* makeReply() override;
    void take(ReturnData* reply, Element* object) override;
};

class QueryJobQueueSummaryCmdOutboundTransaction : public ObjectListQueryOutboundTransaction {
public:
    explicit QueryJobQueueSummaryCmdOutboundTransaction(QueryParms* parms);

protected:
    ReturnData* makeReply() override;
    void take(ReturnData* reply, Element* object) override;
};

class QueryRemoteJobOutboundTransaction : public ObjectListQueryOutboundTransaction {
public:
    explicit QueryRemoteJobOutboundTransaction(QueryParms* parms);

protected:
    ReturnData* makeReply() override;
    void take(ReturnData* reply, Element* object) override;
    void sendingLine() override;
    bool sendRequest() override;
    void readFailed() override;
    bool keepsCodeOnGiveUp() const override { return true; }
};

#endif
