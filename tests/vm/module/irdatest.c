// SPDX-License-Identifier: (GPL-2.0 OR MIT)
/*
 * irdatest: a stand-in for the kernel's IrDA stack, so that quorvel can be
 * tested against a real kernel that has none. It answers exactly what the
 * tool uses: sockets of address family 23 (SOCK_STREAM, protocol 0), and the
 * dongle-type request (SIOCDEVPRIVATE) on IrDA network interfaces, which it
 * creates itself.
 *
 *   ifaces=irda0,irda1   interfaces created at load (default irda0)
 *   parameters/add       write a name: register one more interface
 *   parameters/remove    write a name: unregister one of ours
 *   /sys/class/net/<if>/dongle_type   the last accepted type, -1 before
 *
 * Every accepted request is logged as "irdatest: <if>: dongle type <n>".
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/capability.h>
#include <linux/if_arp.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/net.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/string.h>
#include <net/net_namespace.h>
#include <net/sock.h>

#define IRDATEST_FAMILY 23 /* AF_IRDA */
#define IRDATEST_MAX_TYPE 11

struct irdatest_priv {
	int dongle_type;
};

static const struct net_device_ops irdatest_netdev_ops;

/* No frames ever go anywhere: the interface exists for its requests. */
static netdev_tx_t irdatest_xmit(struct sk_buff *skb, struct net_device *dev)
{
	dev->stats.tx_dropped++;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

static int irdatest_siocdevprivate(struct net_device *dev, struct ifreq *ifr, void __user *data, int cmd)
{
	struct irdatest_priv *priv = netdev_priv(dev);
	int type;

	if (cmd != SIOCDEVPRIVATE)
		return -EOPNOTSUPP;
	if (!ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	/* The type follows the name in the kernel's own copy of the request. */
	memcpy(&type, &ifr->ifr_ifru, sizeof(type));
	if (type < 0 || type > IRDATEST_MAX_TYPE)
		return -EINVAL;
	WRITE_ONCE(priv->dongle_type, type);
	pr_info("%s: dongle type %d\n", dev->name, type);
	return 0;
}

static const struct net_device_ops irdatest_netdev_ops = {
	.ndo_start_xmit = irdatest_xmit,
	.ndo_siocdevprivate = irdatest_siocdevprivate,
};

static ssize_t dongle_type_show(struct device *d, struct device_attribute *attr, char *buf)
{
	const struct irdatest_priv *priv = netdev_priv(to_net_dev(d));

	return sysfs_emit(buf, "%d\n", READ_ONCE(priv->dongle_type));
}
static DEVICE_ATTR_RO(dongle_type);

static struct attribute *irdatest_attrs[] = {
	&dev_attr_dongle_type.attr,
	NULL,
};

static const struct attribute_group irdatest_group = {
	.attrs = irdatest_attrs,
};

static void irdatest_setup(struct net_device *dev)
{
	struct irdatest_priv *priv = netdev_priv(dev);

	priv->dongle_type = -1;
	dev->netdev_ops = &irdatest_netdev_ops;
	dev->type = ARPHRD_IRDA;
	dev->flags = IFF_NOARP;
	dev->mtu = 2048;
	dev->min_mtu = 1;
	dev->max_mtu = 2048;
	dev->hard_header_len = 0;
	dev->addr_len = 0;
	dev->tx_queue_len = 8;
	dev->features |= NETIF_F_NETNS_LOCAL; /* stays where remove can find it */
	dev->needs_free_netdev = true;
	/* Part of the device from the start, so udev's "add" sees it. */
	dev->sysfs_groups[0] = &irdatest_group;
}

/* Serialises add and remove against each other and against unloading. */
static DEFINE_MUTEX(irdatest_lock);
static bool irdatest_closing;

static int irdatest_name(const char *text, char *name)
{
	size_t length = strcspn(text, "\n");

	if (length == 0 || length >= IFNAMSIZ)
		return -EINVAL;
	memcpy(name, text, length);
	name[length] = '\0';
	/* A name, never a pattern such as irda%d. */
	if (!dev_valid_name(name) || strchr(name, '%'))
		return -EINVAL;
	return 0;
}

static int irdatest_add(const char *text)
{
	char name[IFNAMSIZ];
	struct net_device *dev;
	int err = irdatest_name(text, name);

	if (err)
		return err;
	dev = alloc_netdev(sizeof(struct irdatest_priv), name, NET_NAME_USER, irdatest_setup);
	if (!dev)
		return -ENOMEM;
	err = register_netdev(dev);
	if (err) {
		free_netdev(dev);
		return err;
	}
	return 0;
}

static int irdatest_remove(const char *text)
{
	char name[IFNAMSIZ];
	struct net_device *dev;
	int err = irdatest_name(text, name);

	if (err)
		return err;
	rtnl_lock();
	dev = __dev_get_by_name(&init_net, name);
	if (!dev)
		err = -ENODEV;
	else if (dev->netdev_ops != &irdatest_netdev_ops)
		err = -EINVAL; /* not one of ours */
	else
		unregister_netdevice(dev);
	rtnl_unlock(); /* frees it */
	return err;
}

static int irdatest_knob(const char *text, int (*action)(const char *))
{
	int err;

	mutex_lock(&irdatest_lock);
	err = irdatest_closing ? -ENODEV : action(text);
	mutex_unlock(&irdatest_lock);
	return err;
}

static int add_set(const char *text, const struct kernel_param *kp)
{
	return irdatest_knob(text, irdatest_add);
}

static int remove_set(const char *text, const struct kernel_param *kp)
{
	return irdatest_knob(text, irdatest_remove);
}

static const struct kernel_param_ops add_ops = { .set = add_set };
static const struct kernel_param_ops remove_ops = { .set = remove_set };
module_param_cb(add, &add_ops, NULL, 0200);
MODULE_PARM_DESC(add, "register an IrDA interface of this name");
module_param_cb(remove, &remove_ops, NULL, 0200);
MODULE_PARM_DESC(remove, "unregister this IrDA interface");

static char *ifaces = "irda0";
module_param(ifaces, charp, 0444);
MODULE_PARM_DESC(ifaces, "comma-separated interfaces to create at load (default irda0)");

static void irdatest_remove_all(void)
{
	struct net_device *dev, *next;
	LIST_HEAD(gone);

	rtnl_lock();
	for_each_netdev_safe(&init_net, dev, next)
		if (dev->netdev_ops == &irdatest_netdev_ops)
			unregister_netdevice_queue(dev, &gone);
	unregister_netdevice_many(&gone);
	rtnl_unlock();
}

/* The socket: enough of one for the request to reach the interface. */
static struct proto irdatest_proto = {
	.name = "IRDATEST",
	.owner = THIS_MODULE,
	.obj_size = sizeof(struct sock),
};

static int irdatest_release(struct socket *sock)
{
	struct sock *sk = sock->sk;

	if (!sk)
		return 0;
	sock_orphan(sk);
	sock->sk = NULL;
	sock_put(sk);
	return 0;
}

/* Hands every request on to the network devices. */
static int irdatest_sock_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}

static const struct proto_ops irdatest_ops = {
	.family = IRDATEST_FAMILY,
	.owner = THIS_MODULE,
	.release = irdatest_release,
	.bind = sock_no_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = sock_no_getname,
	.poll = datagram_poll,
	.ioctl = irdatest_sock_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.sendmsg = sock_no_sendmsg,
	.recvmsg = sock_no_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

static int irdatest_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	struct sock *sk;

	if (sock->type != SOCK_STREAM)
		return -ESOCKTNOSUPPORT;
	if (protocol != 0)
		return -EPROTONOSUPPORT;
	sk = sk_alloc(net, IRDATEST_FAMILY, GFP_KERNEL, &irdatest_proto, kern);
	if (!sk)
		return -ENOMEM;
	sock->ops = &irdatest_ops;
	sock_init_data(sock, sk);
	return 0;
}

static const struct net_proto_family irdatest_family = {
	.family = IRDATEST_FAMILY,
	.create = irdatest_create,
	.owner = THIS_MODULE,
};

static int __init irdatest_init(void)
{
	char *list, *cursor, *name;
	int err;

	err = proto_register(&irdatest_proto, 0);
	if (err)
		return err;
	list = kstrdup(ifaces, GFP_KERNEL);
	if (!list) {
		err = -ENOMEM;
		goto fail;
	}
	cursor = list;
	while ((name = strsep(&cursor, ",")) != NULL) {
		if (*name == '\0')
			continue;
		err = irdatest_add(name);
		if (err) {
			pr_err("cannot create %s: %d\n", name, err);
			break;
		}
	}
	kfree(list);
	if (err)
		goto fail;
	err = sock_register(&irdatest_family);
	if (err)
		goto fail;
	return 0;
fail:
	irdatest_remove_all();
	proto_unregister(&irdatest_proto);
	return err;
}

static void __exit irdatest_exit(void)
{
	mutex_lock(&irdatest_lock);
	irdatest_closing = true;
	mutex_unlock(&irdatest_lock);
	sock_unregister(IRDATEST_FAMILY);
	irdatest_remove_all();
	proto_unregister(&irdatest_proto);
}

module_init(irdatest_init);
module_exit(irdatest_exit);
MODULE_DESCRIPTION("IrDA sockets and dongle-type requests for testing quorvel");
MODULE_LICENSE("Dual MIT/GPL");
MODULE_ALIAS_NETPROTO(IRDATEST_FAMILY);
