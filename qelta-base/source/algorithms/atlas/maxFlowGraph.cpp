/*
 * Computes a maximum flow and the matching cut on a graph with float capacities by growing one
 * search tree from the source side and one from the sink side. Nodes and paired arcs are added
 * first; ComputeMaxFlow then lays the residuals out by tail node and repeats grow, augment and
 * adopt until the trees no longer meet or a round limit is hit. grow leaves the path in m_path,
 * augment puts cut-off nodes into m_orphans, and adopt gives them new parents or frees them. The
 * residuals return to m_arcs at the end, where the flow queries read them.
 */
#include "algorithms/atlas/maxFlowGraph.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace Charting {

void CMaxFlowGraph::Clear()
{
    m_nodes.clear();
    m_arcs.clear();
    m_arcStarts.clear();
    m_headAt.clear();
    m_residualAt.clear();
    m_reverseAt.clear();
    m_placeOf.clear();
    m_path.clear();
    m_active.clear();
    m_orphans.clear();
    m_flow = 0;
    m_nodeCounter = 0;
}

// A positive arcCount sets the room for edges, otherwise the estimate per node does: 10 nodes with
// 3 each reserve 30 edges, which is 60 arcs because an edge is stored in both directions. The
// nodes exist at once, but AddNode still hands out their numbers. A failed allocation leaves an
// empty graph.
bool CMaxFlowGraph::Reset(int nodeCount, int arcCount, int arcsPerNode)
{
    Clear();
    m_arcsPerNode = std::max(arcsPerNode, 0);
    try {
        m_nodes.resize(std::size_t(std::max(nodeCount, 0)));
        const std::size_t arcs = arcCount > 0 ? std::size_t(arcCount)
                                              : m_nodes.size() * std::size_t(m_arcsPerNode);
        m_arcs.reserve(2 * arcs);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    } catch (const std::length_error&) {
        Clear();
        return false;
    }
    return true;
}

int CMaxFlowGraph::AddNode()
{
    // Nodes beyond those Reset made are grown here.
    if (std::size_t(m_nodeCounter) >= m_nodes.size()) {
        try {
            m_nodes.emplace_back();
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    return m_nodeCounter++;
}

int CMaxFlowGraph::AddNodeWithWeights(float sourceCapacity, float sinkCapacity)
{
    const int node = AddNode();
    if (node >= 0)
        SetTerminalWeights(node, sourceCapacity, sinkCapacity);
    return node;
}

// The edge becomes arcs 2i and 2i + 1, so arc ^ 1 is the opposite one: 6 ^ 1 = 7 and 7 ^ 1 = 6.
// SetFlow and ListArcsByNode depend on this pairing.
HRESULT CMaxFlowGraph::AddEdge(int from, int to, float capacity, float reverseCapacity)
{
    try {
        m_arcs.reserve(m_arcs.size() + 2);
        // Nothing below allocates: the graph stays consistent when a reservation fails.
        m_arcs.push_back({capacity, capacity, from, to});
        m_arcs.push_back({reverseCapacity, reverseCapacity, to, from});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// What can pass straight from source to sink through the node counts as flow at once, and only the
// difference stays. Capacities 5 and 3 add 3 to m_flow and leave 2; capacities 3 and 5 leave -2.
// The sign later decides which tree the node starts in.
HRESULT CMaxFlowGraph::SetTerminalWeights(int node, float sourceCapacity, float sinkCapacity)
{
    m_nodes[node].initialTerminal = m_nodes[node].residualTerminal = sourceCapacity - sinkCapacity;
    m_flow += std::min(sourceCapacity, sinkCapacity);
    return S_OK;
}

// A node that ended in neither tree counts as not being on the source side.
bool CMaxFlowGraph::IsSourceSide(int node) const
{
    return m_nodes[node].tree == 1;
}

// Negative when the net flow runs against the arc: capacity 4 with residual 6 gives -2.
float CMaxFlowGraph::Flow(int arc) const
{
    return m_arcs[arc].initialCapacity - m_arcs[arc].residualCapacity;
}

// The two residuals move in opposite directions, so their sum stays the same: capacities 4 and 1
// with a flow of 3 give residuals 1 and 4. Terminal residuals and m_flow are not touched.
void CMaxFlowGraph::SetFlow(int arc, float flow)
{
    m_arcs[arc].residualCapacity = m_arcs[arc].initialCapacity - flow;
    m_arcs[arc ^ 1].residualCapacity = m_arcs[arc ^ 1].initialCapacity + flow;
}

float CMaxFlowGraph::ResidualTerminal(int node) const
{
    return m_nodes[node].residualTerminal;
}

void CMaxFlowGraph::SetResidualTerminal(int node, float residual)
{
    m_nodes[node].residualTerminal = residual;
}

void CMaxFlowGraph::ResetFlow()
{
    m_flow = 0;
    for (Node& n : m_nodes)
        n.residualTerminal = n.initialTerminal;
    for (Arc& a : m_arcs)
        a.residualCapacity = a.initialCapacity;
}

bool CMaxFlowGraph::reachesTerminal(int node) const
{
    // A parent chain is never longer than the node count; the bound guards a broken tree.
    int x = node;
    for (std::size_t steps = 0; x >= 0 && steps <= m_nodes.size(); ++steps)
        x = m_nodes[x].parent;
    return x == kSourceParent || x == kSinkParent;
}

// Follows the parents until a root or a node already proven in this stage. A chain that ends at an
// orphan fails and is not stamped.
bool CMaxFlowGraph::reachesTerminalInStage(int node)
{
    int x = node;
    bool reached = false;
    for (std::size_t steps = 0; steps <= m_nodes.size(); ++steps) {
        const Node& n = m_nodes[x];
        if (n.reachedInStage == m_stage || n.parent == kSourceParent || n.parent == kSinkParent) {
            reached = true;
            break;
        }
        if (n.parent < 0)
            break;
        x = n.parent;
    }
    if (!reached)
        return false;
    // The second walk stamps the whole chain, so later checks in the same stage stop at its first
    // node instead of going up to the root.
    for (int y = node; y != x; y = m_nodes[y].parent)
        m_nodes[y].reachedInStage = m_stage;
    m_nodes[x].reachedInStage = m_stage;
    return true;
}

// A counting sort that puts the arcs of a node side by side. Arcs with tails 0, 1, 0, 2 give the
// starts 0, 2, 3, 4 and the places 0, 2, 1, 3. m_placeOf keeps the way back for ReturnResiduals.
void CMaxFlowGraph::ListArcsByNode()
{
    const std::size_t n = m_nodes.size();
    m_arcStarts.assign(n + 1, 0);
    for (const Arc& a : m_arcs)
        ++m_arcStarts[std::size_t(a.tail) + 1];
    for (std::size_t i = 0; i < n; ++i)
        m_arcStarts[i + 1] += m_arcStarts[i];
    const std::size_t arcs = m_arcs.size();
    m_placeOf.resize(arcs);
    m_headAt.resize(arcs);
    m_residualAt.resize(arcs);
    m_reverseAt.resize(arcs);
    std::vector<int> next(m_arcStarts.begin(), m_arcStarts.end() - 1);
    for (std::size_t a = 0; a < arcs; ++a) {
        const int place = next[std::size_t(m_arcs[a].tail)]++;
        m_placeOf[a] = place;
        m_headAt[std::size_t(place)] = m_arcs[a].head;
        m_residualAt[std::size_t(place)] = m_arcs[a].residualCapacity;
    }
    // an arc and its reverse are added together, as 2i and 2i + 1
    for (std::size_t a = 0; a < arcs; ++a)
        m_reverseAt[std::size_t(m_placeOf[a])] = m_placeOf[a ^ 1];
}

// Copies the ring out in queue order, so the head is at 0 again. Sizes go 64, 128, 256 and so on;
// they must stay powers of two because the index wraps by a mask.
void CMaxFlowGraph::NodeQueue::grow()
{
    std::vector<int> items(std::max<std::size_t>(64, 2 * m_items.size()));
    for (std::size_t i = 0; i < m_size; ++i)
        items[i] = m_items[(m_head + i) & (m_items.size() - 1)];
    m_items.swap(items);
    m_head = 0;
}

void CMaxFlowGraph::ReturnResiduals()
{
    for (std::size_t a = 0; a < m_arcs.size(); ++a)
        m_arcs[a].residualCapacity = m_residualAt[std::size_t(m_placeOf[a])];
}

bool CMaxFlowGraph::HasTerminalOrigin(int node) const
{
    return m_nodes[node].tree != 0 && reachesTerminal(node);
}

HRESULT CMaxFlowGraph::ComputeMaxFlow(float& flow)
{
    m_active.clear();
    m_orphans.clear();
    try {
        ListArcsByNode();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    m_stage = 0;
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        Node& n = m_nodes[i];
        n.reachedInStage = 0;
        n.parentArc = kNoParent;
        // The trees are built anew on each call. A node with source capacity left is a root of
        // tree 1, one with sink capacity left a root of tree 2, and the others are free.
        if (n.residualTerminal > 0) {
            n.tree = 1;
            n.parent = kSourceParent;
            n.distance = 1;
            m_active.push_back(int(i));
        } else if (n.residualTerminal < 0) {
            n.tree = 2;
            n.parent = kSinkParent;
            n.distance = 1;
            m_active.push_back(int(i));
        } else {
            n.tree = 0;
            n.parent = kNoParent;
            n.distance = 0;
        }
    }
    // Every augmentation saturates an arc or a terminal, so the loop ends; the bound only
    // guards against a pathological float graph keeping the atlas thread forever.
    const std::size_t limit = 64 * (m_nodes.size() + m_arcs.size()) + 1024;
    // The order is fixed: augment needs the path that grow has just stored, and adopt must repair
    // the trees before grow uses them again.
    for (std::size_t round = 0; round < limit && grow(); ++round) {
        augment();
        adopt();
    }
    ReturnResiduals();
    flow = m_flow;
    return S_OK;
}

bool CMaxFlowGraph::grow()
{
    while (!m_active.empty()) {
        const int p = m_active.front();
        m_active.pop_front();
        const int tree = m_nodes[p].tree;
        // adopt can free a node that still waits in the queue, and such an entry is skipped here.
        if (tree == 0)
            continue;
        for (int a = m_arcStarts[std::size_t(p)]; a < m_arcStarts[std::size_t(p) + 1]; ++a) {
            const int q = m_headAt[std::size_t(a)];
            Node& nq = m_nodes[q];
            if (tree == 1) {
                if (nq.tree == 1 || m_residualAt[std::size_t(a)] <= 0)
                    continue;
                if (nq.tree == 2) {
                    // the tree grows on from p after the augmentation
                    m_active.push_front(p);
                    buildPath(p, q, a);
                    return true;
                }
                m_active.push_back(q);
                nq.tree = 1;
                nq.parent = p;
                nq.parentArc = a;
                nq.distance = m_nodes[p].distance + 1;
            } else {
                // The sink tree grows against the flow, so the capacity that counts is that of the
                // arc from q to p. In both trees parentArc therefore points in the direction from
                // source to sink.
                const int reverse = m_reverseAt[std::size_t(a)];
                if (nq.tree == 2 || m_residualAt[std::size_t(reverse)] <= 0)
                    continue;
                if (nq.tree == 1) {
                    m_active.push_front(p);
                    buildPath(q, p, reverse);
                    return true;
                }
                m_active.push_back(q);
                nq.tree = 2;
                nq.parent = p;
                nq.parentArc = reverse;
                nq.distance = m_nodes[p].distance + 1;
            }
        }
    }
    return false;
}

// Collects the joining arc and the parent arcs up to both roots. The arcs are not in path order,
// which is enough because augment only takes their minimum and changes each one.
void CMaxFlowGraph::buildPath(int sourceSide, int sinkSide, int joiningArc)
{
    m_path.assign(1, joiningArc);
    int x = sourceSide;
    for (std::size_t steps = 0; m_nodes[x].parent >= 0 && steps <= m_nodes.size(); ++steps) {
        m_path.push_back(m_nodes[x].parentArc);
        x = m_nodes[x].parent;
    }
    m_pathSource = x;
    x = sinkSide;
    for (std::size_t steps = 0; m_nodes[x].parent >= 0 && steps <= m_nodes.size(); ++steps) {
        m_path.push_back(m_nodes[x].parentArc);
        x = m_nodes[x].parent;
    }
    m_pathSink = x;
}

void CMaxFlowGraph::augment()
{
    Node& source = m_nodes[m_pathSource];
    Node& sink = m_nodes[m_pathSink];
    // The smallest residual limits the push: 5 left at the source root, -3 at the sink root and
    // arcs with 4 and 2 give 2. The value that set the limit becomes exactly 0, so the comparisons
    // with 0 below hold in floating point.
    float delta = std::min(source.residualTerminal, -sink.residualTerminal);
    for (const int a : m_path)
        delta = std::min(delta, m_residualAt[std::size_t(a)]);

    source.residualTerminal -= delta;
    if (source.residualTerminal == 0)
        makeOrphan(m_pathSource);
    sink.residualTerminal += delta;
    if (sink.residualTerminal == 0)
        makeOrphan(m_pathSink);
    for (const int a : m_path) {
        const int reverse = m_reverseAt[std::size_t(a)];
        m_residualAt[std::size_t(a)] -= delta;
        m_residualAt[std::size_t(reverse)] += delta;
        if (m_residualAt[std::size_t(a)] == 0) {
            const int tail = m_headAt[std::size_t(reverse)], head = m_headAt[std::size_t(a)];
            // In the source tree the head of a saturated arc loses its parent, in the sink tree
            // the tail does. The joining arc has its ends in different trees and cuts nobody off.
            if (m_nodes[tail].tree == 1 && m_nodes[head].tree == 1)
                makeOrphan(head);
            else if (m_nodes[tail].tree == 2 && m_nodes[head].tree == 2)
                makeOrphan(tail);
        }
    }
    m_flow += delta;
}

// The node's tree is left as it is, because adopt needs it to know where to look for a new parent.
void CMaxFlowGraph::makeOrphan(int node)
{
    Node& n = m_nodes[node];
    n.parent = kNoParent;
    n.parentArc = kNoParent;
    n.distance = 0;
    m_orphans.push_back(node);
}

void CMaxFlowGraph::adopt()
{
    // A new stage makes all earlier stamps void without touching the nodes. Only when the counter
    // wraps to 0, the value of an unstamped node, are they cleared.
    if (++m_stage == 0) {
        for (Node& n : m_nodes)
            n.reachedInStage = 0;
        m_stage = 1;
    }
    while (!m_orphans.empty()) {
        const int o = m_orphans.front();
        m_orphans.pop_front();
        const int tree = m_nodes[o].tree;

        int best = -1, bestArc = -1, bestDistance = INT_MAX;
        if (tree != 0) {
            for (int a = m_arcStarts[std::size_t(o)]; a < m_arcStarts[std::size_t(o) + 1]; ++a) {
                const int q = m_headAt[std::size_t(a)];
                // The arc must carry flow from parent to orphan in the source tree and from orphan
                // to parent in the sink tree. The check up to the root also rejects the orphan's
                // own descendants, whose chains end at the orphan, so no cycle can form. Among the
                // valid neighbours the one with the smallest distance wins.
                const int carrying = tree == 1 ? m_reverseAt[std::size_t(a)] : a;
                if (m_nodes[q].tree != tree || m_residualAt[std::size_t(carrying)] == 0 ||
                    m_nodes[q].parent == kNoParent || !reachesTerminalInStage(q))
                    continue;
                if (m_nodes[q].distance < bestDistance) {
                    best = q;
                    bestArc = a;
                    bestDistance = m_nodes[q].distance;
                }
            }
        }
        Node& no = m_nodes[o];
        if (best >= 0) {
            no.parent = best;
            no.parentArc = tree == 1 ? m_reverseAt[std::size_t(bestArc)] : bestArc;
            no.distance = bestDistance + 1;
            continue;
        }
        // No parent was found, so the node leaves its tree. Its children become orphans in turn,
        // and neighbours with capacity towards it become active, since they may take it in again
        // later.
        for (int a = m_arcStarts[std::size_t(o)]; a < m_arcStarts[std::size_t(o) + 1]; ++a) {
            const int q = m_headAt[std::size_t(a)];
            if (tree == 0 || m_nodes[q].tree != tree)
                continue;
            if (m_nodes[q].parent == o)
                makeOrphan(q);
            const int carrying = tree == 1 ? m_reverseAt[std::size_t(a)] : a;
            if (m_residualAt[std::size_t(carrying)] > 0)
                m_active.push_back(q);
        }
        no.tree = 0;
    }
}

} // namespace Charting
