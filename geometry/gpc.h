// Polygon clipper: boolean operations on polygons with holes, in double
// precision. The method is a scanbeam sweep (Vatti): the sweep runs from the
// lowest to the highest vertex height, keeps the edges that cross the current
// beam in an active edge table, resolves their crossings inside the beam and
// builds the output contours as it goes.
//
// The area of a polygon is the even-odd fill of all its contours together:
// the hole flags of an input polygon do not change its area (a hole contour
// lying inside an outer contour subtracts from it by parity). The result's
// hole flags mark the contours that bound holes of the result.
//
// Memory of the polygon records comes from the C runtime heap (malloc/free):
// a polygon built by the caller with malloc may be handed to gpc_free_polygon.
// The clipper never ends the process: an allocation failure writes
// "gpc malloc failure: <what>" to the standard error stream and returns
// GPC_ERR_NOMEM with the result and both inputs unchanged.
//
// No shared state: calls on different polygons may run on different threads.
#pragma once

// Status codes of the clipper's calls.
enum {
    GPC_OK = 0,
    GPC_ERR_NOMEM = -1,  // an allocation failed; nothing was changed
    GPC_ERR_ARG = -2     // a missing polygon, an unknown operation, a negative count,
                         // a missing vertex array or a non-finite coordinate
};

typedef enum {
    GPC_DIFF = 0,   // subject minus clip
    GPC_INT = 1,    // intersection
    GPC_XOR = 2,    // exclusive or
    GPC_UNION = 3,  // union
    GPC_COPY = 4    // the result becomes a copy of the subject; the clip polygon is ignored
} gpc_op;

typedef struct {
    double x;
    double y;
} gpc_vertex;

typedef struct {
    int num_vertices;    // vertex count
    gpc_vertex* vertex;  // num_vertices vertices, or null when there are none
} gpc_vertex_list;

// An empty polygon has num_contours 0 and null arrays.
typedef struct {
    int num_contours;          // contour count
    int* hole;                 // one flag per contour: 1 a hole, 0 an outer contour (may be null: all 0)
    gpc_vertex_list* contour;  // num_contours vertex lists
} gpc_polygon;

// Sets *result to subject <op> clip. Operations 0 to 3 build the result anew;
// the result may be the subject or the clip polygon itself, which is then
// released and replaced once the result is complete. Any other previous content
// of the result is overwritten without being released: pass an empty or
// uninitialised record. Operation 4 is gpc_copy_polygon(subject, result).
// Contours with fewer than three distinct heights or no area contribute
// nothing; result contours with fewer than three vertices are dropped.
// The inputs are only read (unless one of them is the result).
// Returns GPC_OK, GPC_ERR_NOMEM or GPC_ERR_ARG; on an error nothing is changed.
int gpc_polygon_clip(gpc_op op, gpc_polygon* subject, gpc_polygon* clip, gpc_polygon* result);

// Appends a copy of `contour`'s vertices as a new contour with the given hole
// flag. The caller keeps its vertex list.
// Returns GPC_OK, GPC_ERR_NOMEM or GPC_ERR_ARG; on an error the polygon is unchanged.
int gpc_add_contour(gpc_polygon* polygon, const gpc_vertex_list* contour, int hole);

// Releases every contour's vertices, the hole flags and the contour array and
// leaves the polygon empty (count 0, null arrays). A null polygon is ignored.
void gpc_free_polygon(gpc_polygon* polygon);

// Makes *target a copy of *source. Nothing happens when source and target are
// the same record or the target is missing. A missing source releases the
// target and leaves it empty. Otherwise the target's old content is released
// and replaced by copies of the source's count, hole flags and contours.
// Returns GPC_OK, GPC_ERR_NOMEM or GPC_ERR_ARG; on an error the target is unchanged.
int gpc_copy_polygon(const gpc_polygon* source, gpc_polygon* target);

// Test instrument: makes the n-th following allocation of the clipper
// (counting from 0) fail, once; a negative n disarms it.
void gpc_test_fail_allocation(long n);
