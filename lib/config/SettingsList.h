// The settings the framework knows, one line each:
//   QV_SETTING(keyword, scope, type, default, words)
// scope: SettingGlobal for the configuration file's keywords (the local
// cluster's settings), or the stanza kind whose stanzas carry it.
// type: SettingText, SettingPath, SettingList (words separated by blanks or
// commas), SettingInt (a whole decimal number that fits 32 bits),
// SettingInt64 (a whole decimal number that fits 64 bits),
// SettingBool (true/false, yes/no, case ignored), SettingWord (one of
// `words`, '|'-separated, case ignored).
// default: the text in force when the configuration does not set it.
// Include this file only where QV_SETTING is defined; it defines nothing else.

// The log settings of one daemon: its debug flags, log file, maximum log size
// in bytes (64 MiB; 0: no limit), log buffer size in bytes (0: no buffer) and
// whether the log is emptied when it is first opened.
#define QV_DAEMON_LOG_SETTINGS(D)                                         \
    QV_SETTING(#D "_DEBUG", SettingGlobal, SettingText, "", "")           \
    QV_SETTING(#D "_LOG", SettingGlobal, SettingPath, "", "")             \
    QV_SETTING("MAX_" #D "_LOG", SettingGlobal, SettingInt, "67108864", "") \
    QV_SETTING(#D "_LOG_BUFFER_SIZE", SettingGlobal, SettingInt, "0", "") \
    QV_SETTING("TRUNC_" #D "_LOG_ON_OPEN", SettingGlobal, SettingBool, "false", "")

// Where the rest of the configuration is.
QV_SETTING("ADMIN_FILE", SettingGlobal, SettingPath, "", "")
QV_SETTING("HOST_MAP_FILE", SettingGlobal, SettingPath, "", "")

// Programs, directories and people.
QV_SETTING("MASTER", SettingGlobal, SettingPath, "", "")
QV_SETTING("BIN", SettingGlobal, SettingPath, "", "")
QV_SETTING("COMM", SettingGlobal, SettingPath, "/tmp", "")
QV_SETTING("LOG_DIRECTORY", SettingGlobal, SettingPath, "", "")
QV_SETTING("QUIVR_ADMIN", SettingGlobal, SettingList, "", "")
QV_SETTING("QV_RSH_COMMAND", SettingGlobal, SettingText, "", "")
QV_SETTING("GLOBAL_HISTORY", SettingGlobal, SettingPath, "", "")
QV_SETTING("CLUSTER_METRIC", SettingGlobal, SettingText, "", "")
QV_SETTING("CLUSTER_USER_MAPPER", SettingGlobal, SettingText, "", "")
QV_SETTING("MAIL_PROGRAM", SettingGlobal, SettingPath, "/usr/sbin/sendmail", "")
QV_SETTING("MAIL_TIME_LIMIT", SettingGlobal, SettingInt, "30", "")
QV_SETTING("RAS_INTERPRETER", SettingGlobal, SettingPath, "/usr/bin/python3", "")
QV_SETTING("EXECUTE", SettingGlobal, SettingPath, "", "")
// The prologs a step runs before its tasks (empty: not configured).
QV_SETTING("JOB_PROLOG", SettingGlobal, SettingPath, "", "")
QV_SETTING("JOB_USER_PROLOG", SettingGlobal, SettingPath, "", "")
// The epilogs a step runs after its tasks (empty: not configured).
QV_SETTING("JOB_EPILOG", SettingGlobal, SettingPath, "", "")
QV_SETTING("JOB_USER_EPILOG", SettingGlobal, SettingPath, "", "")
// The ports a step's sshd may take, tried in this order.
QV_SETTING("SSHD_PORTS", SettingGlobal, SettingList, "", "")
// The workload partition product in use; a text beginning with
// "zephrohven" makes a step's end clean its partitions.
QV_SETTING("WORKLOAD_PARTITION", SettingGlobal, SettingText, "", "")
QV_SETTING("SPOOL", SettingGlobal, SettingPath, "", "")
QV_SETTING("CLUSTER_NAME", SettingGlobal, SettingText, "", "")
// The folder of the cluster's key pair, certificate and authorized keys.
QV_SETTING("SSL_KEY_DIRECTORY", SettingGlobal, SettingPath, "", "")
// The managers in the order they take over; the first is in charge until
// a master names another.
QV_SETTING("CENTRAL_MANAGER_LIST", SettingGlobal, SettingList, "", "")
QV_SETTING("RESOURCE_MGR_LIST", SettingGlobal, SettingList, "", "")
// Pauses of the machine queues between failed attempts, in milliseconds:
// the first, doubled with each failure up to the second.
QV_SETTING("QUEUE_RETRY_DELAY", SettingGlobal, SettingInt, "1000", "")
QV_SETTING("QUEUE_RETRY_MAX_DELAY", SettingGlobal, SettingInt, "60000", "")

// Machines and security.
QV_SETTING("MACHINE_AUTHENTICATE", SettingGlobal, SettingBool, "true", "")
QV_SETTING("SECURITY_METHOD", SettingGlobal, SettingText, "", "")
QV_SETTING("DCE_ENABLED", SettingGlobal, SettingBool, "false", "")
QV_SETTING("SEC_ADMIN_GROUP", SettingGlobal, SettingText, "", "")
QV_SETTING("SEC_SERVICES_GROUP", SettingGlobal, SettingText, "", "")
// Whether the resource manager's job queries and queue summaries answer
// only a user known on its host.
QV_SETTING("QUERY_USER_VALIDATION", SettingGlobal, SettingBool, "false", "")
QV_SETTING("INTERNAL_DAEMON_SOCKET_FAMILY", SettingGlobal, SettingWord, "AF_INET", "AF_INET|AF_INET6")

// Ports.
QV_SETTING("SCHEDD_STREAM_PORT", SettingGlobal, SettingInt, "9605", "")
QV_SETTING("SCHEDD_STATUS_PORT", SettingGlobal, SettingInt, "9606", "")
QV_SETTING("COLLECTOR_STREAM_PORT", SettingGlobal, SettingInt, "9612", "")
QV_SETTING("NEGOTIATOR_STREAM_PORT", SettingGlobal, SettingInt, "9614", "")
QV_SETTING("MASTER_STREAM_PORT", SettingGlobal, SettingInt, "9616", "")
QV_SETTING("MASTER_DGRAM_PORT", SettingGlobal, SettingInt, "9617", "")
QV_SETTING("MASTER_CONFIG_PORT", SettingGlobal, SettingInt, "9601", "")
QV_SETTING("RESOURCE_MANAGER_STREAM_PORT", SettingGlobal, SettingInt, "9618", "")
QV_SETTING("REGION_MANAGER_STREAM_PORT", SettingGlobal, SettingInt, "9680", "")
QV_SETTING("STARTD_STREAM_PORT", SettingGlobal, SettingInt, "9611", "")

// How many machines each node of a hierarchical communique sends to (a
// whole number above 0).
QV_SETTING("HIERARCHICAL_FAN_OUT", SettingGlobal, SettingInt, "64", "")

// What a peer may make a daemon's listeners spend (seconds; 0: no limit).
QV_SETTING("INBOUND_FIRST_HEADER_TIMEOUT", SettingGlobal, SettingInt, "5", "")
QV_SETTING("INBOUND_IDLE_TIMEOUT", SettingGlobal, SettingInt, "600", "")
QV_SETTING("INBOUND_TRANSACTION_TIMEOUT", SettingGlobal, SettingInt, "60", "")
// How long a daemon reads what a child program (the user proxy) has left
// on its standard error once it is stopped, in seconds.
QV_SETTING("CLIENT_TIMEOUT", SettingGlobal, SettingInt, "30", "")
QV_SETTING("MAX_INBOUND_CONNECTIONS", SettingGlobal, SettingInt, "512", "")
// Bytes of strings and byte arrays one transaction, and all together, may
// make a daemon hold (0: no bound).
QV_SETTING("MAX_INBOUND_TRANSACTION_BYTES", SettingGlobal, SettingInt, "67108864", "")
QV_SETTING("MAX_INBOUND_BYTES", SettingGlobal, SettingInt, "536870912", "")

// The master.
QV_SETTING("RESTARTS_PER_HOUR", SettingGlobal, SettingInt, "12", "")
QV_SETTING("PUBLISH_OBITUARIES", SettingGlobal, SettingBool, "true", "")
QV_SETTING("OBITUARY_LOG_LENGTH", SettingGlobal, SettingInt, "25", "")
QV_SETTING("FAILOVER_HEARTBEAT_INTERVAL", SettingGlobal, SettingInt, "300", "")
QV_SETTING("FAILOVER_HEARTBEAT_RETRIES", SettingGlobal, SettingInt, "6", "")
// The file system monitor: minutes between passes (below 1: none), then the
// lower and upper value of each threshold, in bytes of free space and in
// free inodes (-1: off, a negative lower value never fires).
QV_SETTING("FILESYSTEM_MONITOR_INTERVAL", SettingGlobal, SettingInt, "5", "")
QV_SETTING("FILESYSTEM_NOTIFY_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("FILESYSTEM_NOTIFY_HIGH", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("FILESYSTEM_SUSPEND_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("FILESYSTEM_SUSPEND_HIGH", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("FILESYSTEM_TERMINATE_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("FILESYSTEM_TERMINATE_HIGH", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_NOTIFY_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_NOTIFY_HIGH", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_SUSPEND_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_SUSPEND_HIGH", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_TERMINATE_LOW", SettingGlobal, SettingInt64, "-1", "")
QV_SETTING("INODE_TERMINATE_HIGH", SettingGlobal, SettingInt64, "-1", "")
// The folder that keeps the daemons' full logs (empty: logs are not saved).
QV_SETTING("SAVELOGS", SettingGlobal, SettingPath, "", "")

// The job-queue daemon.
QV_SETTING("SCHEDD_INTERVAL", SettingGlobal, SettingInt, "120", "")
QV_SETTING("CKPT_CLEANUP_INTERVAL", SettingGlobal, SettingInt, "0", "")
QV_SETTING("CKPT_CLEANUP_PROGRAM", SettingGlobal, SettingText, "", "")
QV_SETTING("POLLING_FREQUENCY", SettingGlobal, SettingInt, "5", "")
QV_SETTING("POLLS_PER_UPDATE", SettingGlobal, SettingInt, "24", "")
QV_SETTING("JOB_LIMIT_POLICY", SettingGlobal, SettingInt, "120", "")
QV_SETTING("JOB_ACCT_Q_POLICY", SettingGlobal, SettingInt, "300", "")
QV_SETTING("ACCT", SettingGlobal, SettingList, "", "")
QV_SETTING("FAIR_SHARE_INTERVAL", SettingGlobal, SettingInt, "0", "")
QV_SETTING("HISTORY", SettingGlobal, SettingPath, "", "")
QV_SETTING("RESERVATION_HISTORY", SettingGlobal, SettingPath, "", "")
// The mode of new and reopened history files: octal, 3 or 4 digits, within 0666.
QV_SETTING("HISTORY_PERMISSION", SettingGlobal, SettingText, "", "")
QV_SETTING("RAS_LOG_DIRECTORY", SettingGlobal, SettingPath, "", "")
QV_SETTING("RAS_TRACE_FLAGS", SettingGlobal, SettingText, "", "")
QV_SETTING("MULTICLUSTER_ENABLED", SettingGlobal, SettingBool, "false", "")
QV_SETTING("SCALE_ACROSS_TIMEOUT", SettingGlobal, SettingInt, "300", "")
QV_SETTING("SCALE_ACROSS_MAIN_CLUSTER", SettingGlobal, SettingText, "", "")
// Whether steps of the built-in scheduler may be preempted through the
// resource-manager API, and whether process tracking (which the suspend
// method of preemption needs) is on.
QV_SETTING("PREEMPTION_AVAILABLE", SettingGlobal, SettingBool, "true", "")
QV_SETTING("PROCESS_TRACKING", SettingGlobal, SettingBool, "false", "")
// How far the cluster supports preempting steps (unset: not said).
QV_SETTING("PREEMPTION_SUPPORT", SettingGlobal, SettingWord, "", "NONE|FULL|NO_ADAPTER")

// The resource manager and the region managers.
QV_SETTING("MACHINE_UPDATE_INTERVAL", SettingGlobal, SettingInt, "300", "")
QV_SETTING("STALE_ENERGY_TAG_CLEANUP", SettingGlobal, SettingInt, "0", "")
// The CPU frequencies (kHz) of machines without cpufreq, and the nominal one
// (unset: the highest).
QV_SETTING("ENERGY_CPU_FREQUENCIES", SettingGlobal, SettingList, "", "")
QV_SETTING("ENERGY_NOMINAL_FREQUENCY", SettingGlobal, SettingText, "", "")
// The consumable resources whose configured amounts a start daemon's report
// may cap (ConsumableCpus, ConsumableMemory, ConsumableVirtualMemory,
// ConsumableLargePageMemory); none: no enforcement.
QV_SETTING("ENFORCE_RESOURCE_USAGE", SettingGlobal, SettingList, "", "")
// ConsumableMemory is checked against real memory with large pages.
QV_SETTING("CONSUMABLE_MEMORY_WITH_LARGE_PAGES", SettingGlobal, SettingBool, "false", "")
QV_SETTING("ADAPTER_HEARTBEAT_INTERVAL", SettingGlobal, SettingInt, "", "")
QV_SETTING("ADAPTER_HEARTBEAT_RETRIES", SettingGlobal, SettingInt, "", "")
QV_SETTING("ADAPTER_HEARTBEAT_PORT", SettingGlobal, SettingInt, "", "")

// Daemon logs (MASTER_LOG is the master's).
QV_DAEMON_LOG_SETTINGS(MASTER)
QV_DAEMON_LOG_SETTINGS(SCHEDD)
QV_DAEMON_LOG_SETTINGS(STARTD)
QV_DAEMON_LOG_SETTINGS(STARTER)
QV_DAEMON_LOG_SETTINGS(KBDD)
QV_DAEMON_LOG_SETTINGS(RESOURCE_MGR)
QV_DAEMON_LOG_SETTINGS(REGION_MGR)
QV_DAEMON_LOG_SETTINGS(CENTRAL_MANAGER)
// The user proxy's debug flags (it keeps no log of its own).
QV_SETTING("USERPROXY_DEBUG", SettingGlobal, SettingText, "", "")
// The programs the master starts (empty: not configured) and the daemons'
// core-dump folders (empty: none is handed to the daemon).
QV_SETTING("CENTRAL_MANAGER", SettingGlobal, SettingPath, "", "")
QV_SETTING("SCHEDD", SettingGlobal, SettingPath, "", "")
QV_SETTING("STARTD", SettingGlobal, SettingPath, "", "")
QV_SETTING("STARTER", SettingGlobal, SettingPath, "", "")
QV_SETTING("KBDD", SettingGlobal, SettingPath, "", "")
QV_SETTING("REGION_MGR", SettingGlobal, SettingPath, "", "")
QV_SETTING("RESOURCE_MGR", SettingGlobal, SettingPath, "", "")
QV_SETTING("MASTER_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("CENTRAL_MANAGER_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("SCHEDD_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("STARTD_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("STARTER_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("KBDD_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("REGION_MGR_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
QV_SETTING("RESOURCE_MGR_COREDUMP_DIR", SettingGlobal, SettingPath, "", "")
// The master starts the keyboard idle daemon.
QV_SETTING("KBDD_ENABLED", SettingGlobal, SettingBool, "false", "")
// Off: the master checks the machine, detaches and ends with 1.
QV_SETTING("START_DAEMONS", SettingGlobal, SettingBool, "true", "")

// Stanza settings.
// Whether the machine runs a job-queue daemon and a start daemon (its
// master starts them, a machine with neither tells the central manager;
// the commands count the daemons there).
// The nice increment of a class's steps.
QV_SETTING("NICE", StanzaClass, SettingInt, "0", "")
// Whether the class takes steps that are scheduled across clusters.
QV_SETTING("ALLOW_SCALE_ACROSS", StanzaClass, SettingBool, "false", "")
QV_SETTING("SCHEDD_RUNS_HERE", StanzaMachine, SettingBool, "true", "")
QV_SETTING("STARTD_RUNS_HERE", StanzaMachine, SettingBool, "true", "")
QV_SETTING("GATEWAY", StanzaMachine, SettingBool, "false", "")
// A machine that only submits jobs: the commands' summary never lists it
// as absent.
QV_SETTING("SUBMIT_ONLY", StanzaMachine, SettingBool, "false", "")
QV_SETTING("REGION", StanzaMachine, SettingText, "", "")
QV_SETTING("RSET_SUPPORT", StanzaMachine, SettingText, "RSET_NONE", "")
// A machine's place in the network topology; -1: none.
QV_SETTING("SUPER_NODE", StanzaMachine, SettingInt, "-1", "")
QV_SETTING("SUPER_SEGMENT", StanzaMachine, SettingInt, "-1", "")
QV_SETTING("SHUFFLE_EXCHANGE_SEGMENT", StanzaMachine, SettingInt, "-1", "")
QV_SETTING("SECTOR", StanzaMachine, SettingInt, "-1", "")
// The host's job-queue daemon is handed out to submitters (public).
QV_SETTING("SCHEDD_HOST", StanzaMachine, SettingBool, "false", "")
// The host's job-queue daemon is fenced: the resource manager marks it down
// and discards its reports.
QV_SETTING("SCHEDD_FENCED", StanzaMachine, SettingBool, "false", "")
// The machine's group (none: the generated group "+others").
QV_SETTING("MACHINE_GROUP", StanzaMachine, SettingText, "", "")
// Consumable resources, "Name(amount)" each (memory in megabytes;
// ConsumableCpus(ALL): the CPUs the start daemon reports).
QV_SETTING("RESOURCES", StanzaMachine, SettingList, "", "")
// ConsumableCpus(ALL) follows the start daemon's CPU count.
QV_SETTING("RESOURCES_ALL_CPUS", StanzaMachine, SettingBool, "true", "")
// The machine's resources take part in ENFORCE_RESOURCE_USAGE.
QV_SETTING("ENFORCE_RESOURCES", StanzaMachine, SettingBool, "true", "")
// Each applied report marks the machine's group instance wholly changed.
QV_SETTING("REFRESH_GROUP_INSTANCE", StanzaMachine, SettingBool, "false", "")
// The start daemon's settings a machine's listing shows: its START,
// SUSPEND, CONTINUE, VACATE and KILL expressions, its mode, how many
// starters (-1: no limit), data-staging and prestarted starters it runs,
// its classes ("name(count)" each), pools, relative speed, and whether it
// is preferred as a parallel step's master machine.
QV_SETTING("START", StanzaMachine, SettingText, "", "")
QV_SETTING("SUSPEND", StanzaMachine, SettingText, "", "")
QV_SETTING("CONTINUE", StanzaMachine, SettingText, "", "")
QV_SETTING("VACATE", StanzaMachine, SettingText, "", "")
QV_SETTING("KILL", StanzaMachine, SettingText, "", "")
QV_SETTING("MACHINE_MODE", StanzaMachine, SettingText, "", "")
QV_SETTING("MAX_STARTERS", StanzaMachine, SettingInt, "-1", "")
QV_SETTING("MAX_DSTG_STARTERS", StanzaMachine, SettingInt, "0", "")
QV_SETTING("PRESTARTED_STARTERS", StanzaMachine, SettingInt, "0", "")
QV_SETTING("CLASS", StanzaMachine, SettingList, "", "")
QV_SETTING("POOL_LIST", StanzaMachine, SettingList, "", "")
QV_SETTING("SPEED", StanzaMachine, SettingText, "1.0", "")
QV_SETTING("MASTER_MACHINE_PRIORITY", StanzaMachine, SettingBool, "false", "")
// The region of a machine group's machines ("": none); with regions
// configured, a region manager forwards only its own region's groups.
QV_SETTING("REGION", StanzaMachineGroup, SettingText, "", "")
// What the machine group listing shows of a group: its machine range as
// written, its features, classes, pools and explicitly defined machines,
// the start daemon settings its machines share, and its island.
QV_SETTING("MACHINE_LIST", StanzaMachineGroup, SettingText, "", "")
QV_SETTING("FEATURE", StanzaMachineGroup, SettingList, "", "")
QV_SETTING("CLASS", StanzaMachineGroup, SettingList, "", "")
QV_SETTING("POOL_LIST", StanzaMachineGroup, SettingList, "", "")
QV_SETTING("EXPLICIT_MACHINES", StanzaMachineGroup, SettingList, "", "")
QV_SETTING("MACHINE_MODE", StanzaMachineGroup, SettingText, "", "")
QV_SETTING("MAX_STARTERS", StanzaMachineGroup, SettingInt, "-1", "")
QV_SETTING("MAX_DSTG_STARTERS", StanzaMachineGroup, SettingInt, "0", "")
QV_SETTING("PRESTARTED_STARTERS", StanzaMachineGroup, SettingInt, "0", "")
QV_SETTING("RESERVATION_PERMITTED", StanzaMachineGroup, SettingBool, "true", "")
QV_SETTING("SPEED", StanzaMachineGroup, SettingText, "1.0", "")
QV_SETTING("ISLAND", StanzaMachineGroup, SettingText, "", "")
QV_SETTING("REGION_MGR_LIST", StanzaRegion, SettingList, "", "")
// How often the region's adapters are heartbeated (seconds) and how many
// heartbeats they may miss; a region manager's notice replaces 0 or less
// by 30 and 2.
QV_SETTING("ADAPTER_HEARTBEAT_INTERVAL", StanzaRegion, SettingInt, "30", "")
QV_SETTING("ADAPTER_HEARTBEAT_RETRIES", StanzaRegion, SettingInt, "2", "")
QV_SETTING("MULTICLUSTER_SECURITY", StanzaMultiCluster, SettingWord, "NONE", "NONE|SSL")
QV_SETTING("SSL_CIPHER_LIST", StanzaMultiCluster, SettingText, "", "")
QV_SETTING("SSL_LIBRARY_PATH", StanzaMultiCluster, SettingPath, "", "")
QV_SETTING("SSL_PORT", StanzaMultiCluster, SettingInt, "9607", "")
// The clusters that know each other: each cluster's job-queue daemon hosts
// that receive from and send to other clusters (in failover order) and its
// central manager hosts; this cluster's stanza also says whom it serves.
QV_SETTING("INBOUND_HOSTS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("ALLOW_SCALE_ACROSS_JOBS", StanzaMultiCluster, SettingBool, "false", "")
QV_SETTING("OUTBOUND_HOSTS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("CENTRAL_MANAGER_HOSTS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("INCLUDE_USERS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("EXCLUDE_USERS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("INCLUDE_GROUPS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("EXCLUDE_GROUPS", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("INCLUDE_CLASSES", StanzaMultiCluster, SettingList, "", "")
QV_SETTING("EXCLUDE_CLASSES", StanzaMultiCluster, SettingList, "", "")

#undef QV_DAEMON_LOG_SETTINGS
