// The Linux system signer: the CGCrypt library behind the library signer.
#include "SigningLibrary.h"

std::unique_ptr<Signer> MakeSystemSigner() { return MakeLibrarySigner(MakeCGCryptSigningLibrary()); }
