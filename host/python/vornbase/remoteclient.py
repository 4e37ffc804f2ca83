"""Stand-in for the script layer's remote-agent client. No remote agent
exists here: the server manager only declares its class signal
"server-stopped", emitted with the manager when a remote server stops."""
from vornbase.destroyable import CDestroyable


class CRemoteServerManager(CDestroyable):

    kSignals = ["server-stopped"]

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)

    def ServerStopped(self):
        self.emit("server-stopped", self)
