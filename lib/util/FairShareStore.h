// What a fair-share table asks of the persistent store of its entries: the
// spool store of fair-share data implements it. Entries are kept by name.
// The store never holds on to the objects it is given; the table calls it
// holding the table's lock.
#ifndef QV_UTIL_FAIR_SHARE_STORE_H
#define QV_UTIL_FAIR_SHARE_STORE_H

class FairShareData;

class FairShareStore {
public:
    virtual ~FairShareStore() {}

    // Each returns 0 or more on success, a negative value on failure: a new
    // entry, a changed entry (written whole) and an entry that is gone.
    virtual int store(FairShareData& data) = 0;
    virtual int update(FairShareData& data) = 0;
    virtual int terminate(FairShareData& data) = 0;

    // Reads every stored entry back as a new object with one reference,
    // which passes to `fn`; `fn` returns 0 to go on. Returns the number of
    // entries read, or a negative value when the store cannot be read.
    typedef int (*ScanFcn)(FairShareData* data, void* arg);
    virtual int scan(ScanFcn fn, void* arg) = 0;
};

#endif
