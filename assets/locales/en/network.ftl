# Why a call to the pack server failed on the way, said inside messages such as
# "Could not download the pack: ...".

net-cannot-connect = the server could not be reached
net-host-not-found = the server's address was not found
net-timed-out = the server took too long to answer
net-cut-off = the connection was cut off
net-tls = the secure connection failed
net-too-large = the reply was too large
net-other = the network failed
