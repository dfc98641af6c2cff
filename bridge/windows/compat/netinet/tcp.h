// Empty on Windows: the shared sources that include this header use none of its names there.
#pragma once
